#pragma once
// The output end of a file operation (the input is read by platform::PieceReader; the file
// is made by the caller's platform::FileScope, which never hands out the input under another
// name). Writes go through a fixed staging buffer, so memory stays flat for any size.
#include <array>
#include <cstddef>
#include <string>

#include "platform/os/file_handle.h"

namespace quor::symm {

class COutputFile {
 public:
  // Writes to `file`; not open when it is invalid.
  explicit COutputFile(platform::UniqueFd file) : m_fd(std::move(file)) {}
  // Writes what is still staged: a failed operation keeps what it wrote.
  ~COutputFile();
  COutputFile(const COutputFile&) = delete;
  COutputFile& operator=(const COutputFile&) = delete;

  bool IsOpen() const { return m_fd.Valid(); }
  bool Write(const unsigned char* src, std::size_t size);
  // Writes what is staged and closes; false if any of it did not reach the file.
  bool Close();

 private:
  bool Flush();

  platform::UniqueFd m_fd;
  bool m_failed = false;
  std::array<unsigned char, 64 * 1024> m_stage{};
  std::size_t m_staged = 0;
};

}  // namespace quor::symm
