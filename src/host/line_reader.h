#pragma once
// Reads lines from a file descriptor with a cap on their length, so that no input can
// make the host hold an unbounded line in memory.
#include <cstddef>
#include <string>
#include <vector>

namespace quor::host {

class LineReader {
 public:
  enum class Status { Line, TooLong, End };

  LineReader(int fd, std::size_t maxLine) : m_fd(fd), m_maxLine(maxLine) {}

  // A line without its line end; TooLong after a line over the cap was skipped whole.
  Status Next(std::string& line);

 private:
  bool Fill();

  int m_fd;
  std::size_t m_maxLine;
  std::vector<char> m_buffer = std::vector<char>(64 * 1024);
  std::size_t m_pos = 0;
  std::size_t m_end = 0;
  bool m_eof = false;
};

}  // namespace quor::host
