#include "platform/os/owner_files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/file_handle.h"
#include "platform/os/out_param.h"
#include "platform/text/hex.h"

namespace quor::platform {
namespace {

void SetError(std::string* error, const std::string& what, const std::filesystem::path& path) {
  SetIfWanted(error, what + " " + path.string() + ": " + std::strerror(errno));
}

// Without random bytes the pid still serves: O_EXCL and O_NOFOLLOW refuse a name that is
// already there (a planted link included), and the folder is the owner's alone.
std::string RandomSuffix() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::to_string(getpid());
  return HexText(bytes);
}

}  // namespace

bool MakeOwnerFolder(const std::filesystem::path& folder, std::string* error) {
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
    SetError(error, "cannot create folder", current);
    return false;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetIfWanted(error, "not a folder: " + folder.string());
    return false;
  }
  return true;
}

bool ReplaceFileAt(int folder, const std::filesystem::path& name, std::span<const std::uint8_t> data,
                   ReplaceFailure* failure, mode_t mode) {
  const std::filesystem::path temp = name.string() + ".tmp-" + RandomSuffix();
  auto fail = [&](const char* step, const std::filesystem::path& at, int cause) {
    ::unlinkat(folder, temp.c_str(), 0);
    *failure = {step, at, cause};
    return false;
  };
  UniqueFd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    *failure = {"cannot create", temp, errno};
    return false;
  }
  // Set on the open file, where the umask cannot narrow it.
  if (mode != 0600 && ::fchmod(fd.Get(), mode) != 0) return fail("cannot create", temp, errno);
  if (!WriteAll(fd.Get(), {reinterpret_cast<const char*>(data.data()), data.size()}))
    return fail("cannot write", temp, errno);
  if (::fsync(fd.Get()) != 0) return fail("cannot flush", temp, errno);
  if (!fd.Reset()) return fail("cannot close", temp, errno);
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail("cannot rename to", name, errno);
  // The rename itself reaches the disk with the folder.
  ::fsync(folder);
  return true;
}

bool WriteOwnerFile(const std::filesystem::path& path, std::span<const std::uint8_t> data, std::string* error) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ReplaceFailure failure;
  if (!folder.Valid())
    failure = {"cannot create", path.string() + ".tmp", errno};
  else if (ReplaceFileAt(folder.Get(), path.filename(), data, &failure))
    return true;
  SetIfWanted(error, failure.step + " " + (path.parent_path() / failure.file.filename()).string() + ": " +
                         std::strerror(failure.cause));
  return false;
}

FolderLock::FolderLock(const std::filesystem::path& path) {
  Lock(UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)));
}

FolderLock::FolderLock(int folder, const std::filesystem::path& name) {
  Lock(UniqueFd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)));
}

void FolderLock::Lock(UniqueFd fd) {
  if (!fd.Valid()) {
    m_cause = errno;
    return;
  }
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      m_cause = errno;
      return;
    }
  }
  m_fd = std::move(fd);
}

}  // namespace quor::platform
