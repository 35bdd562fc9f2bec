#include "platform/files/temp_output.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/config/narrow_text.h"
#include "platform/os/file_handle.h"
#include "platform/text/hex.h"

namespace quor::platform {
namespace {

// A clash of 122 random bits means a broken generator rather than bad luck; a few tries
// ride out a stale file of that name without looping on a generator that repeats itself.
constexpr int kNameAttempts = 4;

// An absolute path from the environment; a relative one would depend on the working
// directory, so it counts as unset, as the XDG base-directory rules ask.
std::filesystem::path AbsoluteEnvPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return {};
  return v;
}

std::filesystem::path PrivateFolderPath() {
  if (auto runtime = AbsoluteEnvPath("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime / "quorapp";
  return TmpPrivateFolderPath();
}

// A random (version 4, RFC 4122 variant) UUID in its 36-character text form.
std::optional<std::string> RandomUuidText() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return std::nullopt;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex = HexText(b);
  for (std::size_t at : {8u, 13u, 18u, 23u}) hex.insert(at, 1, '-');
  return hex;
}

}  // namespace

std::filesystem::path TmpPrivateFolderPath() {
  std::filesystem::path tmp = AbsoluteEnvPath("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return tmp / ("quorapp-" + std::to_string(geteuid()));
}

// The folder, open. O_NOFOLLOW and fstat on the open folder are the lstat check
// without the race: what is checked is what the file is then created in.
UniqueFd OpenPrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return {};
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
  // Our own folder with other bits than 0700 (a umask at its creation, a hand-made folder)
  // is set right rather than refused: it is ours, so only we can change it, and from now on
  // nobody else can add, rename or remove a name in it. Refusing would stop every batch
  // until someone fixed the folder by hand.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.Get(), 0700) != 0) return {};
  return fd;
}

UniqueFd OpenSessionFolder(std::filesystem::path* path) {
  if (auto runtime = AbsoluteEnvPath("XDG_RUNTIME_DIR"); !runtime.empty()) {
    UniqueFd fd(::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700) {
      *path = runtime;
      return fd;
    }
  }
  *path = TmpPrivateFolderPath();
  errno = 0;
  UniqueFd fd = OpenPrivateFolder(*path);
  // A folder that is there but not ours, or a link, leaves no errno of its own.
  if (!fd.Valid() && errno == 0) errno = EACCES;
  return fd;
}

std::string MakeTempOutputPath() {
  const std::filesystem::path folder = PrivateFolderPath();
  // A folder name the code page cannot hold would hand out a path naming another file.
  // The rest of the path is ASCII, which the code page keeps as it is.
  const std::string narrowFolder = FsPathToNarrow(folder.string());
  if (NarrowPathToFs(narrowFolder) != folder.string()) return {};
  UniqueFd dir = OpenPrivateFolder(folder);
  if (!dir.Valid()) return {};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::optional<std::string> name = RandomUuidText();
    if (!name) return {};
    // The writer later opens this file by name for writing; creating it here, exclusive
    // and owner-only, is what makes that name ours.
    UniqueFd file(::openat(dir.Get(), name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.Valid()) {
      if (errno == EEXIST) continue;
      return {};
    }
    // A umask may have taken the owner's write bit, and the writer must open it by name.
    if (::fchmod(file.Get(), 0600) != 0 || !file.Reset()) {
      ::unlinkat(dir.Get(), name->c_str(), 0);
      return {};
    }
    return narrowFolder + "/" + *name;
  }
  return {};
}

}  // namespace quor::platform
