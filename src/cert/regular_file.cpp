#include "cert/regular_file.h"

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
  m_fd = platform::OpenRegularFile(platform::NarrowPathToFs(narrowPath));
  if (m_fd.Valid()) m_block.resize(kBlockSize);
}

void CRegularFile::Close() { m_fd.Reset(); }

bool CRegularFile::ForEachPiece(const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  if (!m_fd.Valid()) return false;
  for (;;) {
    ssize_t got = ::read(m_fd.Get(), m_block.data(), m_block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    std::span<const std::uint8_t> block(m_block.data(), static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < block.size(); at += kFilePieceSize)
      if (!consume(block.subspan(at, std::min(kFilePieceSize, block.size() - at)))) return false;
  }
}

}  // namespace quor::cert
