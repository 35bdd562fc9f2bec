#include "symm/cipher_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/failure.h"

namespace quor::symm {

COutputFile::~COutputFile() { Close(); }

bool COutputFile::Write(const unsigned char* src, std::size_t size) {
  while (size > 0 && !m_failed) {
    if (m_staged == m_stage.size() && !Flush()) break;
    std::size_t take = std::min(size, m_stage.size() - m_staged);
    std::memcpy(m_stage.data() + m_staged, src, take);
    m_staged += take;
    src += take;
    size -= take;
  }
  return !m_failed;
}

bool COutputFile::Flush() {
  std::size_t done = 0;
  while (done < m_staged && !m_failed) {
    ssize_t n = ::write(m_fd.Get(), m_stage.data() + done, m_staged - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      platform::NoteFailure("file-unreadable", "the output file could not be written");
      m_failed = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  m_staged = 0;
  return !m_failed;
}

bool COutputFile::Close() {
  if (!m_fd.Valid()) return false;
  Flush();
  if (!m_fd.Reset()) m_failed = true;
  return !m_failed;
}

}  // namespace quor::symm
