#pragma once
// Writes all of `bytes` to standard output, as the floors' answers go out behind the pipes.
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quor::bench {

inline bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quor::bench
