#pragma once
// Reading a file named by the page in pieces of 1024 bytes. Only regular files open: a
// FIFO or a device would block or never end, so they fail at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"

namespace quor::cert {

inline constexpr std::size_t kFilePieceSize = 1024;

class CRegularFile {
 public:
  // `narrowPath` is narrow text in the code page.
  explicit CRegularFile(std::string_view narrowPath);
  ~CRegularFile() { Close(); }
  CRegularFile(const CRegularFile&) = delete;
  CRegularFile& operator=(const CRegularFile&) = delete;

  bool IsOpen() const { return m_fd.Valid(); }
  // Hands every piece of the file, in order, to `consume`; false on a read error or when
  // `consume` returns false.
  bool ForEachPiece(const std::function<bool(std::span<const std::uint8_t>)>& consume);
  void Close();

 private:
  platform::UniqueFd m_fd;
  // Read in blocks of several pieces, so the file system sees few large reads and no
  // piece is copied twice.
  std::vector<std::uint8_t> m_block;
};

}  // namespace quor::cert
