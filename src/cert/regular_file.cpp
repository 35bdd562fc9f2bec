#include "cert/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/codepage.h"

namespace quor::cert {

namespace {
constexpr std::size_t kBlockSize = 64 * kFilePieceSize;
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
  m_fd = fd;
  m_block.resize(kBlockSize);
}

void CRegularFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool CRegularFile::ForEachPiece(const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  if (m_fd < 0) return false;
  for (;;) {
    ssize_t got = ::read(m_fd, m_block.data(), m_block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    std::span<const std::uint8_t> block(m_block.data(), static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < block.size(); at += kFilePieceSize)
      if (!consume(block.subspan(at, std::min(kFilePieceSize, block.size() - at)))) return false;
  }
}

}  // namespace quor::cert
