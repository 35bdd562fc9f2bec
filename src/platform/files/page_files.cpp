#include "platform/files/page_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/config/settings.h"
#include "platform/files/piece_reader.h"
#include "platform/os/child_process.h"
#include "platform/os/failure.h"

namespace quor::platform {
namespace {

// O_NONBLOCK keeps an open from waiting on a FIFO without a writer (or reader); the status
// check then refuses anything that is not a regular file.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

enum class Use { Reading, Creating };

// Opens with `open` and, when no file comes of it, notes why from what errno says: zero
// left by a file that opened but is no regular file.
template <class Open>
UniqueFd NotingWhy(Use use, Open&& open) {
  errno = 0;
  UniqueFd fd = open();
  if (fd.Valid()) return fd;
  const bool reading = use == Use::Reading;
  switch (errno) {
    case 0:
    case ENXIO: NoteFailure("file-refused", "the path names something that is not a regular file"); break;
    case ENOENT:
    case ENOTDIR:
      NoteFailure("file-unreadable", reading ? "the file does not exist" : "the output file's folder does not exist");
      break;
    case EACCES:
    case EPERM:
      NoteFailure("file-unreadable", reading ? "QuorApp may not read the file" : "QuorApp may not create the file");
      break;
    case EEXIST: NoteFailure("file-refused", "the output file exists already; only a new file is written"); break;
    case EXDEV:
    case ELOOP: NoteFailure("file-refused", "the path leads outside the page's folder or through a link"); break;
    default:
      NoteFailure("file-unreadable", reading ? "the file could not be opened" : "the output file could not be made");
      break;
  }
  return fd;
}

// The file-system path, or nothing with the reason noted.
std::optional<std::string> CheckedPath(std::string_view narrowPath) {
  auto fsPath = NarrowPathToFsChecked(narrowPath);
  if (!fsPath) NoteFailure("bad-input", "the path is empty or holds a zero character");
  return fsPath;
}

// A new file, owner-only whatever the umask left of 0600.
UniqueFd OwnerOnly(UniqueFd fd) {
  if (fd.Valid() && ::fchmod(fd.Get(), 0600) != 0) return {};
  return fd;
}

class FullPaths final : public FileScope {
 public:
  UniqueFd OpenForReading(std::string_view narrowPath, struct stat* status) const override {
    auto fsPath = CheckedPath(narrowPath);
    if (!fsPath) return {};
    return NotingWhy(Use::Reading, [&] { return OpenRegularFile(*fsPath, status); });
  }

  UniqueFd CreateOutput(std::string_view narrowPath, const struct stat& input) const override {
    auto fsPath = CheckedPath(narrowPath);
    if (!fsPath) return {};
    // Not O_TRUNC: the file is truncated only once it is known not to be the input.
    // O_NONBLOCK: a FIFO without a reader is refused instead of waited for.
    UniqueFd fd = NotingWhy(Use::Creating, [&] {
      return UniqueFd(::open(fsPath->c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    });
    if (!fd.Valid()) return {};
    struct stat st {};
    bool ok = ::fstat(fd.Get(), &st) == 0 && !(st.st_dev == input.st_dev && st.st_ino == input.st_ino);
    if (ok) {
      int flags = ::fcntl(fd.Get(), F_GETFL);
      ok = flags >= 0 && ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    if (ok && S_ISREG(st.st_mode)) ok = ::ftruncate(fd.Get(), 0) == 0;
    if (!ok) NoteFailure("file-refused", "the output file is the input file, or cannot be written from its start");
    return ok ? std::move(fd) : UniqueFd();
  }

  void Grant(const std::string&) override {}
};

// The documents folder as xdg-user-dir names it; empty when it names none (it answers with
// the home folder then) or cannot be run.
std::filesystem::path DocumentsFolder(const std::filesystem::path& home) {
  const std::string program = FindProgram("xdg-user-dir");
  if (program.empty()) return {};
  std::string output, error;
  auto status = RunProgram({program, "DOCUMENTS"}, std::chrono::seconds(5), &output, &error);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (!status || *status != 0 || output.empty() || output[0] != '/' || output.find('\n') != std::string::npos)
    return {};
  std::filesystem::path folder(output);
  return folder == home ? std::filesystem::path() : folder;
}

// The names of `relative` in order, "." and empty ones left out.
std::vector<std::string> NamesOf(const std::string& relative) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string name = relative.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

}  // namespace

std::shared_ptr<FileScope> FullPathScope() {
  static const std::shared_ptr<FileScope> scope = std::make_shared<FullPaths>();
  return scope;
}

std::filesystem::path PageFileFolder() {
  const auto settings = CurrentSettings();
  if (!settings->PageFileFolder.empty()) return settings->PageFileFolder;
  const char* homeText = std::getenv("HOME");
  const std::filesystem::path home = homeText && homeText[0] == '/' ? homeText : "/";
  std::filesystem::path documents = DocumentsFolder(home);
  return (documents.empty() ? home : documents) / "QuorApp";
}

UniqueFd OpenBeneathByWalk(int dirFd, const std::string& relative, int flags, mode_t mode) {
  if (relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos) {
    errno = EXDEV;
    return {};
  }
  // As long a path as the kernel itself would take, no longer.
  if (relative.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return {};
  }
  std::vector<std::string> names = NamesOf(relative);
  // The folders walked so far; ".." goes back one and never above the first.
  std::vector<UniqueFd> folders;
  auto current = [&] { return folders.empty() ? dirFd : folders.back().Get(); };
  const bool mustBeFolder = relative.back() == '/' || names.empty() || names.back() == "..";
  if (mustBeFolder) names.push_back(".");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == "..") {
      if (folders.empty()) {
        errno = EXDEV;
        return {};
      }
      folders.pop_back();
      continue;
    }
    if (i + 1 == names.size()) {
      int last = flags | O_NOFOLLOW | (mustBeFolder ? O_DIRECTORY : 0);
      return UniqueFd(::openat(current(), name.c_str(), last, mode));
    }
    UniqueFd next(::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return {};
    folders.push_back(std::move(next));
  }
  errno = ENOENT;
  return {};
}

UniqueFd OpenBeneath(int dirFd, const std::string& relative, int flags, mode_t mode) {
  // A zero byte would end the name early, and so name another file.
  if (relative.empty() || relative.find('\0') != std::string::npos) {
    errno = ENOENT;
    return {};
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0 && errno == ENOSYS) return OpenBeneathByWalk(dirFd, relative, flags, mode);
  return UniqueFd(static_cast<int>(fd));
}

PageFolderScope::PageFolderScope(std::filesystem::path folder) : m_folder(std::move(folder)) {}

int PageFolderScope::Folder() const {
  std::lock_guard lock(m_lock);
  if (m_folderFd.Valid()) return m_folderFd.Get();
  std::error_code ec;
  if (m_folder.has_parent_path()) std::filesystem::create_directories(m_folder.parent_path(), ec);
  if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  m_folderFd = UniqueFd(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return m_folderFd.Get();
}

void PageFolderScope::Grant(const std::string& fsPath) {
  std::lock_guard lock(m_lock);
  m_granted.insert(fsPath);
}

bool PageFolderScope::IsGranted(const std::string& fsPath) const {
  std::lock_guard lock(m_lock);
  return m_granted.contains(fsPath);
}

std::optional<std::string> PageFolderScope::BeneathFolder(const std::string& fsPath) const {
  if (fsPath.empty()) return std::nullopt;
  if (fsPath[0] != '/') return fsPath;
  // An absolute path counts only when it spells the folder itself first; what follows is
  // then resolved beneath it like any relative path.
  std::string prefix = m_folder.string();
  if (!prefix.ends_with('/')) prefix += '/';
  if (!fsPath.starts_with(prefix) || fsPath.size() == prefix.size()) return std::nullopt;
  return fsPath.substr(prefix.size());
}

int PageFolderScope::FolderFor(const std::optional<std::string>& relative) const {
  if (!relative) {
    NoteFailure("file-refused", "a page may name only a file the person chose for it or one in its folder");
    return -1;
  }
  int folder = Folder();
  if (folder < 0) NoteFailure("file-unreadable", "the page's folder could not be made");
  return folder;
}

UniqueFd PageFolderScope::OpenForReading(std::string_view narrowPath, struct stat* status) const {
  auto fsPath = CheckedPath(narrowPath);
  if (!fsPath) return {};
  if (IsGranted(*fsPath)) return NotingWhy(Use::Reading, [&] { return OpenRegularFile(*fsPath, status); });
  auto relative = BeneathFolder(*fsPath);
  int folder = FolderFor(relative);
  if (folder < 0) return {};
  return NotingWhy(Use::Reading,
                   [&] { return OnlyRegularFile(OpenBeneath(folder, *relative, kReadFlags, 0), status); });
}

UniqueFd PageFolderScope::CreateOutput(std::string_view narrowPath, const struct stat&) const {
  // The output is always a new file, so it cannot be the input.
  auto fsPath = CheckedPath(narrowPath);
  if (!fsPath) return {};
  if (IsGranted(*fsPath))
    return NotingWhy(Use::Creating, [&] { return OwnerOnly(UniqueFd(::open(fsPath->c_str(), kCreateFlags, 0600))); });
  auto relative = BeneathFolder(*fsPath);
  int folder = FolderFor(relative);
  if (folder < 0) return {};
  return NotingWhy(Use::Creating, [&] { return OwnerOnly(OpenBeneath(folder, *relative, kCreateFlags, 0600)); });
}

}  // namespace quor::platform
