#pragma once
// One owner for a file descriptor, and the one way the component opens a file a caller
// named for reading: only a regular file opens, and never by blocking. A FIFO, a device
// or a directory would make an operation wait or read for ever.
#include <sys/stat.h>

#include <string>

namespace quor::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      m_fd = o.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes now; false when the close reported an error (a write that did not land).
  bool Reset();

 private:
  int m_fd = -1;
};

// Opens `fsPath` (a file-system path, UTF-8) read-only if it is a regular file; an invalid
// handle otherwise. `status`, when given, receives the file's status.
UniqueFd OpenRegularFile(const std::string& fsPath, struct stat* status = nullptr);

}  // namespace quor::platform
