#include "platform/files/diag_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/config/settings.h"
#include "platform/os/file_handle.h"

namespace quor::platform {

void AppendTraceLine(std::string_view text) {
  std::string path;
  try {
    const auto settings = CurrentSettings();
    // An empty name is no folder; it must not mean the current one.
    if (settings->LogFolder.empty()) return;
    path = (settings->LogFolder / "QUORAPPCtrl.log").string();
  } catch (...) {
    return;
  }
  // The trace names the origins that connected: the owner's alone when made, never written
  // through a link found at its name, and a FIFO there must not hold the caller.
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string line(text);
  line += '\n';
  WriteAll(fd.Get(), line);
}

}  // namespace quor::platform
