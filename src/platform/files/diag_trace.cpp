#include "platform/files/diag_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/config/settings.h"
#include "platform/os/file_handle.h"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kMissingKept = std::chrono::seconds(1);

// The folder a try last found missing, and until when that answer holds. The try that
// writes is the look: the watch adds no system call of its own.
struct MissingFolder {
  std::mutex lock;
  std::string folder;
  Clock::time_point until{};
};

// Never destroyed: a worker may still trace while the process exits.
MissingFolder& Missing() {
  static auto* missing = new MissingFolder;
  return *missing;
}

void NoteTry(const std::string& folder, bool missing) {
  MissingFolder& m = Missing();
  std::lock_guard guard(m.lock);
  if (missing) {
    m.folder = folder;
    m.until = Clock::now() + kMissingKept;
  } else if (m.folder == folder) {
    m.until = {};
  }
}

}  // namespace

bool TraceMayBeOn() {
  std::shared_ptr<const Settings> settings;
  try {
    settings = CurrentSettings();
  } catch (...) {
    return false;
  }
  if (settings->LogFolder.empty()) return false;
  MissingFolder& m = Missing();
  std::lock_guard guard(m.lock);
  return m.folder != settings->LogFolder.native() || Clock::now() >= m.until;
}

void ForgetMissingTraceFolder() {
  MissingFolder& m = Missing();
  std::lock_guard guard(m.lock);
  m.until = {};
}

void AppendTraceLine(std::string_view text) {
  std::string folder, path;
  try {
    const auto settings = CurrentSettings();
    // An empty name is no folder; it must not mean the current one.
    if (settings->LogFolder.empty()) return;
    folder = settings->LogFolder.native();
    path = (settings->LogFolder / "QUORAPPCtrl.log").string();
  } catch (...) {
    return;
  }
  // The trace names the origins that connected: the owner's alone when made, never written
  // through a link found at its name, and a FIFO there must not hold the caller.
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    // Only a missing folder (or a file where it should be) turns the log off; any other
    // failure is this line's alone, and the next line tries again.
    if (errno == ENOENT || errno == ENOTDIR) NoteTry(folder, true);
    return;
  }
  NoteTry(folder, false);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string line(text);
  line += '\n';
  WriteAll(fd.Get(), line);
}

}  // namespace quor::platform
