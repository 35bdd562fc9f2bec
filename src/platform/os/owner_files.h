#pragma once
// Files only their owner may read: the key containers and the certificate store live in
// the user's data folder, and a private key or a store entry must never be seen by other
// users or left half-written.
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

// Replaces `path` with `data` in one step: written to a 0600 temporary file beside it,
// flushed and renamed, so readers see the old content or the new, never a part.
bool WriteOwnerFile(const std::filesystem::path& path, std::span<const std::uint8_t> data, std::string* error);

// Holds an exclusive advisory lock on `path` (created 0600) while it lives, so two
// processes changing one store or container do not interleave.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& path);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Closing the descriptor releases the lock.
  bool Held() const { return m_fd.Valid(); }

 private:
  UniqueFd m_fd;
};

}  // namespace quor::platform
