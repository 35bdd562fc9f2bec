#include "platform/os/trusted_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/out_param.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

// Every folder from `folder` up to the root, each as the path names it (links followed).
std::string FolderChainProblem(fs::path folder, Owners owners) {
  for (;;) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "its folder " + folder.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    if (std::string why = UntrustedBecause(st, owners); !why.empty())
      return "its folder " + folder.string() + ": " + why;
    if (!folder.has_relative_path()) return {};
    folder = folder.parent_path();
  }
}

std::string RegularFileProblem(int fd, struct stat* status, Owners owners) {
  if (::fstat(fd, status) != 0) return std::strerror(errno);
  if (!S_ISREG(status->st_mode)) return "it is not a regular file";
  return UntrustedBecause(*status, owners);
}

// The name the open descriptor really has, links resolved; empty when the system cannot say.
fs::path RealPathOf(int fd) {
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec || !real.is_absolute() ? fs::path() : real;
}

}  // namespace

std::string UntrustedBecause(const struct stat& status, Owners owners) {
  if (owners == Owners::RootOnly && status.st_uid != 0)
    return "it does not belong to root (uid " + std::to_string(status.st_uid) + ")";
  if (status.st_uid != ::geteuid() && status.st_uid != 0)
    return "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  // In a sticky folder (/tmp) others may add names but not replace or remove ours.
  if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) return {};
  if (status.st_mode & S_IWOTH) return "it may be written by other users";
  if (status.st_mode & S_IWGRP) return "it may be written by its group";
  return {};
}

UniqueFd OpenTrustedFolder(const fs::path& folder, std::string* reason, Owners owners) {
  std::string scratch;
  std::string& why = WantedOr(reason, scratch);
  why.clear();
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return {};
    why = "its folder " + folder.string() + " " +
          (errno == ELOOP || errno == ENOTDIR ? std::string("is a link or no folder") : std::strerror(errno));
    return {};
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    why = "its folder " + folder.string() + ": " + std::strerror(errno);
    return {};
  }
  if (std::string problem = UntrustedBecause(st, owners); !problem.empty()) {
    why = "its folder " + folder.string() + ": " + problem;
    return {};
  }
  return fd;
}

UniqueFd OpenTrustedFileAt(int folder, const std::string& name, struct stat* status, std::string* reason,
                           Owners owners) {
  std::string scratch;
  std::string& why = WantedOr(reason, scratch);
  why.clear();
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) {
    if (errno != ENOENT) why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return {};
  }
  if (why = RegularFileProblem(fd.Get(), status, owners); !why.empty()) return {};
  return fd;
}

UniqueFd OpenTrustedFile(const fs::path& path, Links links, struct stat* status, std::string* reason, Owners owners) {
  std::string scratch;
  std::string& why = WantedOr(reason, scratch);
  why.clear();
  if (!path.is_absolute() || !path.has_filename()) {
    why = "it is not named by an absolute path";
    return {};
  }
  if (links == Links::Refused) {
    UniqueFd folder = OpenTrustedFolder(path.parent_path(), &why, owners);
    if (!folder.Valid()) return {};
    return OpenTrustedFileAt(folder.Get(), path.filename().string(), status, &why, owners);
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) {
    if (errno != ENOENT) why = std::strerror(errno);
    return {};
  }
  if (why = RegularFileProblem(fd.Get(), status, owners); !why.empty()) return {};
  // Whoever may write a folder on the way could put another file, or another link, there.
  fs::path real = RealPathOf(fd.Get());
  if (real.empty()) {
    why = "where it really is cannot be told";
    return {};
  }
  why = FolderChainProblem(real.parent_path(), owners);
  if (why.empty() && real.parent_path() != path.parent_path()) why = FolderChainProblem(path.parent_path(), owners);
  if (!why.empty()) return {};
  return fd;
}

}  // namespace quor::platform
