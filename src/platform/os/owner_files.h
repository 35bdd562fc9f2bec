#pragma once
// Files only their owner may read: the key containers and the certificate store live in
// the user's data folder, and a private key or a store entry must never be seen by other
// users or left half-written.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

namespace quor::platform {

// Creates the folder and any missing parents, each new one with mode 0700.
bool MakeOwnerFolder(const std::filesystem::path& folder, std::string* error);

// Where a replacement stopped: the step ("cannot create", "cannot write", "cannot flush",
// "cannot close", "cannot rename to"), the file it was at and errno.
struct ReplaceFailure {
  std::string step;
  std::filesystem::path file;
  int cause = 0;
};

// The one way a file is rewritten in place: `data` goes to a new temporary file (0600, or
// `mode` for the few files every user reads) beside `name` in the open folder `folder`, is
// flushed and renamed over it, and the folder is flushed, so readers see the old content or
// the new, never a part. A caller that reads, changes and writes holds a FolderLock around
// the three.
bool ReplaceFileAt(int folder, const std::filesystem::path& name, std::span<const std::uint8_t> data,
                   ReplaceFailure* failure, mode_t mode = 0600);

// ReplaceFileAt for a path; a failure reads "STEP FILE: REASON".
bool WriteOwnerFile(const std::filesystem::path& path, std::span<const std::uint8_t> data, std::string* error);

// Holds an exclusive advisory lock on `path` (created 0600) while it lives, so two
// processes changing one store, container or registry do not interleave.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& path);
  // The lock file `name` in the open folder `folder`.
  FolderLock(int folder, const std::filesystem::path& name);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Closing the descriptor releases the lock.
  bool Held() const { return m_fd.Valid(); }
  // errno of the open or the lock that failed.
  int Cause() const { return m_cause; }

 private:
  void Lock(UniqueFd fd);

  UniqueFd m_fd;
  int m_cause = 0;
};

}  // namespace quor::platform
