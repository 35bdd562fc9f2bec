#pragma once
// The two ends of a file operation. The input must be a regular file: a FIFO, a device or
// a directory would make the operation block or run for ever. The output must not be the
// input under another name, or creating it would empty the input before it is read.
// Reads and writes go through fixed staging buffers, so memory stays flat for any size.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <string>

#include "platform/file_handle.h"

namespace quor::symm {

class CInputFile {
 public:
  // Opens a regular file without blocking; IsOpen() is false otherwise.
  explicit CInputFile(const std::string& fsPath);
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  bool IsOpen() const { return m_fd.Valid(); }
  const struct stat& Status() const { return m_status; }
  // Fills `dst` with up to `size` bytes, fewer only at the end of the file. The count, 0
  // at the end, -1 on a read error.
  long ReadPiece(unsigned char* dst, std::size_t size);

 private:
  struct stat m_status {};
  platform::UniqueFd m_fd;
  std::array<unsigned char, 64 * 1024> m_stage{};
  std::size_t m_stageBegin = 0;
  std::size_t m_stageEnd = 0;
};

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
