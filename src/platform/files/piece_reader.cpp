#include "platform/files/piece_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/config/narrow_text.h"
#include "platform/os/failure.h"

namespace quor::platform {

namespace {
// A multiple of the piece size, so that only the file's last piece comes out short.
constexpr std::size_t kBlockSize = 64 * kFilePieceSize;
}  // namespace

std::optional<std::string> NarrowPathToFsChecked(std::string_view narrowPath) {
  if (narrowPath.empty() || narrowPath.find('\0') != std::string_view::npos) return std::nullopt;
  return NarrowPathToFs(narrowPath);
}

PieceReader::PieceReader(std::string_view narrowPath) : PieceReader(*FullPathScope(), narrowPath) {}

PieceReader::PieceReader(const FileScope& files, std::string_view narrowPath) {
  m_fd = files.OpenForReading(narrowPath, &m_status);
  if (m_fd.Valid()) m_block.resize(kBlockSize);
}

std::optional<std::size_t> PieceReader::FillBlock() {
  std::size_t filled = 0;
  while (filled < m_block.size()) {
    ssize_t got = ::read(m_fd.Get(), m_block.data() + filled, m_block.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      NoteFailure("file-unreadable", "the file could not be read to its end");
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

bool PieceReader::ForEachPiece(const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  if (!m_fd.Valid()) return false;
  for (;;) {
    auto filled = FillBlock();
    if (!filled) return false;
    std::span<const std::uint8_t> block(m_block.data(), *filled);
    for (std::size_t at = 0; at < block.size(); at += kFilePieceSize)
      if (!consume(block.subspan(at, std::min(kFilePieceSize, block.size() - at)))) return false;
    // A block that is not full was the end of the file.
    if (*filled < m_block.size()) return true;
  }
}

}  // namespace quor::platform
