#pragma once
// The output end of a file operation (the input is read by platform::PieceReader). The
// output must not be the input under another name, or creating it would empty the input
// before it is read. Writes go through a fixed staging buffer, so memory stays flat for
// any size.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <string>

#include "platform/file_handle.h"

namespace quor::symm {

class COutputFile {
 public:
  // Creates or truncates the file, refusing one that is `input` itself (same device and
  // inode, whatever the path says) before anything is truncated.
  COutputFile(const std::string& fsPath, const struct stat& input);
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
