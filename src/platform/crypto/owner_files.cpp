#include "platform/crypto/owner_files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_handle.h"
#include "platform/hex.h"
#include "platform/out_param.h"

namespace quor::platform::crypto {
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

bool WriteOwnerFile(const std::filesystem::path& path, std::span<const std::uint8_t> data, std::string* error) {
  std::filesystem::path temp = path;
  temp += ".tmp-" + RandomSuffix();
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    SetError(error, "cannot create", temp);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    ssize_t n = write(fd.Get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (!ok) SetError(error, "cannot write", temp);
  if (ok && fsync(fd.Get()) != 0) {
    SetError(error, "cannot flush", temp);
    ok = false;
  }
  if (!fd.Reset() && ok) {
    SetError(error, "cannot close", temp);
    ok = false;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    SetError(error, "cannot rename to", path);
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

FolderLock::FolderLock(const std::filesystem::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return;
  while (flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return;
  }
  m_fd = std::move(fd);
}

}  // namespace quor::platform::crypto
