#include "symm/cipher_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quor::symm {

COutputFile::COutputFile(const std::string& fsPath, const struct stat& input) {
  // Not O_TRUNC: the file is truncated only once it is known not to be the input.
  // O_NONBLOCK: a FIFO without a reader is refused instead of waited for.
  platform::UniqueFd fd(::open(fsPath.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.Valid()) return;
  struct stat st {};
  bool ok = ::fstat(fd.Get(), &st) == 0 && !(st.st_dev == input.st_dev && st.st_ino == input.st_ino);
  if (ok) {
    int flags = ::fcntl(fd.Get(), F_GETFL);
    ok = flags >= 0 && ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  if (ok && S_ISREG(st.st_mode)) ok = ::ftruncate(fd.Get(), 0) == 0;
  if (ok) m_fd = std::move(fd);
}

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
