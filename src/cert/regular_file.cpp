#include "cert/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/codepage.h"

namespace quor::cert {

namespace {
// The stream's own buffer: pieces of 1024 bytes are copied out of it, so the file system
// sees a few large reads rather than one small read per piece.
constexpr std::size_t kStreamBuffer = 1 << 16;
}  // namespace

CRegularFile::CRegularFile(std::string_view narrowPath) {
  // A zero byte would end the path early and name another file.
  if (narrowPath.empty() || narrowPath.find('\0') != std::string_view::npos) return;
  std::string path = platform::NarrowPathToFs(narrowPath);
  // O_NONBLOCK so that opening a FIFO without a writer does not wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  m_file.reset(::fdopen(fd, "rb"));
  if (!m_file) {
    ::close(fd);
    return;
  }
  std::setvbuf(m_file.get(), nullptr, _IOFBF, kStreamBuffer);
}

long CRegularFile::Read(std::span<std::uint8_t, kFilePieceSize> piece) {
  if (!m_file) return -1;
  std::size_t n = std::fread(piece.data(), 1, piece.size(), m_file.get());
  if (n == 0 && std::ferror(m_file.get())) return -1;
  return static_cast<long>(n);
}

}  // namespace quor::cert
