#pragma once
// Whether the log is on, for a thread that asks before every call: the log is written only
// while its folder exists, and the folder is looked at again at most once a period, so a
// call costs no look at the disk while a folder made meanwhile is still used within the
// period.
#include <chrono>

namespace quor::host::agent {

class LogWatch {
 public:
  explicit LogWatch(std::chrono::steady_clock::duration period = std::chrono::seconds(1)) : m_period(period) {}

  bool On();

 private:
  const std::chrono::steady_clock::duration m_period;
  std::chrono::steady_clock::time_point m_nextLook{};
  bool m_on = false;
};

}  // namespace quor::host::agent
