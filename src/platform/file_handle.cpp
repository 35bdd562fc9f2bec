#include "platform/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

namespace quor::platform {

bool UniqueFd::Reset() {
  if (m_fd < 0) return true;
  bool ok = ::close(m_fd) == 0;
  m_fd = -1;
  return ok;
}

UniqueFd OpenRegularFile(const std::string& fsPath, struct stat* status) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO without a writer; the status
  // check then refuses anything that is not a regular file.
  UniqueFd fd(::open(fsPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  if (status) *status = st;
  return fd;
}

}  // namespace quor::platform
