#include "host/agent/log_watch.h"

#include <filesystem>
#include <system_error>

#include "platform/config/settings.h"

namespace quor::host::agent {

bool LogWatch::On() {
  const auto now = std::chrono::steady_clock::now();
  if (now < m_nextLook) return m_on;
  m_nextLook = now + m_period;
  std::error_code ec;
  const auto settings = platform::CurrentSettings();
  m_on = !settings->LogFolder.empty() && std::filesystem::is_directory(settings->LogFolder, ec);
  return m_on;
}

}  // namespace quor::host::agent
