#include "host/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quor::host {

bool LineReader::Fill() {
  if (m_eof) return false;
  for (;;) {
    ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_eof = true;
      return false;
    }
    m_pos = 0;
    m_end = static_cast<std::size_t>(n);
    return true;
  }
}

LineReader::Status LineReader::Next(std::string& line) {
  line.clear();
  bool tooLong = false;
  bool any = false;
  for (;;) {
    if (m_pos == m_end && !Fill()) {
      if (!any) return Status::End;
      break;
    }
    any = true;
    const char* start = m_buffer.data() + m_pos;
    const void* nl = std::memchr(start, '\n', m_end - m_pos);
    std::size_t take = nl ? static_cast<const char*>(nl) - start : m_end - m_pos;
    if (!tooLong) {
      if (line.size() + take > m_maxLine) {
        tooLong = true;
        line.clear();
      } else {
        line.append(start, take);
      }
    }
    m_pos += take;
    if (nl) {
      ++m_pos;
      break;
    }
  }
  if (tooLong) return Status::TooLong;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Status::Line;
}

}  // namespace quor::host
