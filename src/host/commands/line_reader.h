#pragma once
// Reads lines from a file descriptor with a cap on their length, so that no input can
// make the host hold an unbounded line in memory. Reading and taking lines are apart, so
// that a thread with other things to wait for reads only when its descriptor is readable.
#include <cstddef>
#include <string>
#include <vector>

namespace quor::host {

class LineReader {
 public:
  enum class Status { Line, TooLong, NeedInput, End };

  LineReader(int fd, std::size_t maxLine) : m_fd(fd), m_maxLine(maxLine) {}

  // The next line from what was read, without its line end; TooLong after a line over the
  // cap was skipped whole; NeedInput when no whole line is there yet (a part of one is kept
  // for the next call); End once the input has ended and every line was taken.
  Status Take(std::string& line);
  // Reads once into the buffer; blocks only if the descriptor has nothing to read. Call it
  // after Take said NeedInput. A read that would block reads nothing and is not the end.
  void Read();

 private:
  Status Finish(std::string& line);

  int m_fd;
  std::size_t m_maxLine;
  std::vector<char> m_buffer = std::vector<char>(64 * 1024);
  std::size_t m_pos = 0;
  std::size_t m_end = 0;
  bool m_eof = false;
  // The line being gathered across reads.
  std::string m_line;
  bool m_started = false;
  bool m_tooLong = false;
};

}  // namespace quor::host
