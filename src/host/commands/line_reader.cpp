#include "host/commands/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quor::host {

void LineReader::Read() {
  if (m_eof || m_pos != m_end) return;
  for (;;) {
    ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // An input another process left non-blocking has merely nothing yet.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      m_eof = true;
      return;
    }
    m_pos = 0;
    m_end = static_cast<std::size_t>(n);
    return;
  }
}

LineReader::Status LineReader::Take(std::string& line) {
  for (;;) {
    if (m_pos == m_end) {
      if (!m_eof) return Status::NeedInput;
      if (!m_started) return Status::End;
      return Finish(line);  // the last line had no line end
    }
    m_started = true;
    const char* start = m_buffer.data() + m_pos;
    const void* nl = std::memchr(start, '\n', m_end - m_pos);
    std::size_t take = nl ? static_cast<const char*>(nl) - start : m_end - m_pos;
    if (!m_tooLong) {
      if (m_line.size() + take > m_maxLine) {
        m_tooLong = true;
        std::string().swap(m_line);  // gives the memory back, not only the length
      } else {
        m_line.append(start, take);
      }
    }
    m_pos += take;
    if (nl) {
      ++m_pos;
      return Finish(line);
    }
  }
}

LineReader::Status LineReader::Finish(std::string& line) {
  const bool tooLong = m_tooLong;
  m_started = m_tooLong = false;
  line = std::move(m_line);
  m_line.clear();
  if (tooLong) {
    line.clear();
    return Status::TooLong;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Status::Line;
}

}  // namespace quor::host
