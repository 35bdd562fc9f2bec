#pragma once
// Reading a file named by the page in pieces of 1024 bytes. Only regular files open: a
// FIFO or a device would block or never end, so they fail at once.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

namespace quor::cert {

inline constexpr std::size_t kFilePieceSize = 1024;

class CRegularFile {
 public:
  // `narrowPath` is narrow text in the code page.
  explicit CRegularFile(std::string_view narrowPath);
  bool IsOpen() const { return m_file != nullptr; }
  // Bytes read into `piece` (0 at the end), or -1 on a read error.
  long Read(std::span<std::uint8_t, kFilePieceSize> piece);
  void Close() { m_file.reset(); }

 private:
  struct Closer {
    void operator()(FILE* f) const noexcept { std::fclose(f); }
  };
  std::unique_ptr<FILE, Closer> m_file;
};

// Feeds every piece of the file to `consume`; false on a read error or when `consume`
// returns false.
template <class Consume>
bool ForEachPiece(CRegularFile& file, Consume&& consume) {
  std::uint8_t piece[kFilePieceSize];
  for (;;) {
    long n = file.Read(std::span<std::uint8_t, kFilePieceSize>(piece));
    if (n < 0) return false;
    if (n == 0) return true;
    if (!consume(std::span<const std::uint8_t>(piece, static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace quor::cert
