#pragma once
// Which files the caller of a path-taking method may name. The user's own programs (the
// script host, the CLI) name any path; a web page names only files in its page folder and
// those the person picked for it in a file chooser. The scope travels with the control's
// engine, so batch workers on their threads open files under the same rule as the page.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/os/file_handle.h"

namespace quor::platform {

class FileScope {
 public:
  virtual ~FileScope() = default;
  // A regular file the caller named (narrow text in the code page), open read-only and never
  // by blocking; an invalid handle for anything else, or a file outside the scope.
  virtual UniqueFd OpenForReading(std::string_view narrowPath, struct stat* status) const = 0;
  // The output file the caller named, open for writing; an invalid handle when it is refused.
  // It is never the file `input` (the one being read), whatever the path says.
  virtual UniqueFd CreateOutput(std::string_view narrowPath, const struct stat& input) const = 0;
  // The component made this file for the caller (an encrypted batch output, by its
  // file-system path): the caller may read it from now on.
  virtual void Grant(const std::string& fsPath) = 0;
};

// Full paths, as the user's own programs name them: relative to the working folder, and an
// output is created, or truncated when it is there (mode 0666 less the umask).
std::shared_ptr<FileScope> FullPathScope();

// The page folder: the PageFileFolder setting, else QuorApp in the documents folder that
// `xdg-user-dir DOCUMENTS` names, else ~/QuorApp.
std::filesystem::path PageFileFolder();

// A page's files: paths are resolved beneath the folder (relative ones from it, absolute ones
// only inside it) without following a link out of it; anything else is refused, as is an
// output that exists. Outputs are created owner-only. Picked and granted files open by their
// exact path. The folder is created 0700 when first needed. Thread-safe.
class PageFolderScope final : public FileScope {
 public:
  explicit PageFolderScope(std::filesystem::path folder);

  UniqueFd OpenForReading(std::string_view narrowPath, struct stat* status) const override;
  UniqueFd CreateOutput(std::string_view narrowPath, const struct stat& input) const override;
  void Grant(const std::string& fsPath) override;
  // The person picked this file (by its file-system path) for the page.
  void AddPick(const std::string& fsPath) { Grant(fsPath); }

 private:
  // The folder, open (made when missing); -1 when it cannot be.
  int Folder() const;
  // The folder for a path beneath it (`relative`, nullopt for one outside), or -1 with the
  // reason noted.
  int FolderFor(const std::optional<std::string>& relative) const;
  bool IsGranted(const std::string& fsPath) const;
  // The part of `fsPath` beneath the folder, or nullopt for a path outside it.
  std::optional<std::string> BeneathFolder(const std::string& fsPath) const;

  const std::filesystem::path m_folder;
  mutable std::mutex m_lock;
  mutable UniqueFd m_folderFd;
  std::set<std::string> m_granted;
};

// Opens `relative` beneath the folder `dirFd` with open(2) `flags` and `mode`, never leaving
// the folder: no "..", absolute path or link that leads out of it, no /proc magic link.
// openat2 with RESOLVE_BENEATH where the kernel has it, else a walk one name at a time that
// follows no link. A zero byte in `relative` is refused. Sets errno on failure.
UniqueFd OpenBeneath(int dirFd, const std::string& relative, int flags, mode_t mode);
// The walk alone, as OpenBeneath uses it where openat2 is missing; it follows no link at all.
UniqueFd OpenBeneathByWalk(int dirFd, const std::string& relative, int flags, mode_t mode);

}  // namespace quor::platform
