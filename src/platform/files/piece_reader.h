#pragma once
// Reading a file the caller named, in pieces of 1024 bytes, for signing and for the cipher.
// Only a regular file opens, and never by blocking: a FIFO, a device or a directory would
// make an operation wait or read for ever. The file is read in large blocks and each piece
// is handed out from the block, so the file system sees few reads and no piece is copied.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/page_files.h"
#include "platform/os/file_handle.h"

namespace quor::platform {

inline constexpr std::size_t kFilePieceSize = 1024;

// The file-system form of a path handed in as narrow text in the code page; nullopt for an
// empty path or one holding a zero byte, which would end the name early and so name
// another file.
std::optional<std::string> NarrowPathToFsChecked(std::string_view narrowPath);

class PieceReader {
 public:
  explicit PieceReader(std::string_view narrowPath);
  // The file `files` opens for `narrowPath`.
  PieceReader(const FileScope& files, std::string_view narrowPath);
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  bool IsOpen() const { return m_fd.Valid(); }
  // The open file's status, to tell it apart from the same file under another name.
  const struct stat& Status() const { return m_status; }
  // Hands the rest of the file to `consume` in order: pieces of kFilePieceSize bytes, only
  // the last one shorter. False on a read error, when `consume` returns false, or when the
  // file is not open. A piece stays valid only for the call it is given to.
  bool ForEachPiece(const std::function<bool(std::span<const std::uint8_t>)>& consume);

 private:
  // Reads until the block is full or the file ends; the count, or nullopt on an error.
  std::optional<std::size_t> FillBlock();

  UniqueFd m_fd;
  struct stat m_status {};
  std::vector<std::uint8_t> m_block;
};

}  // namespace quor::platform
