#pragma once
// After the person cancels or refuses a prompt a page raised, that page's next prompt waits a
// while: a page that asks again at once must not keep the person answering. Kept per caller
// (the page context's), so other pages are asked meanwhile.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quor::platform {

class PromptPauses {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PromptPauses(Clock::duration length) : m_length(length) {}
  PromptPauses(const PromptPauses&) = delete;
  PromptPauses& operator=(const PromptPauses&) = delete;

  // Starts the caller's pause, after a refusal.
  void Start(const void* caller) {
    std::lock_guard guard(m_lock);
    const auto now = Clock::now();
    std::erase_if(m_until, [&](const auto& entry) { return entry.second <= now; });
    m_until[caller] = now + m_length;
  }
  // When the caller may be asked again; nullopt when it may be now.
  std::optional<Clock::time_point> Until(const void* caller) {
    std::lock_guard guard(m_lock);
    auto it = m_until.find(caller);
    if (it == m_until.end()) return std::nullopt;
    if (it->second > Clock::now()) return it->second;
    m_until.erase(it);
    return std::nullopt;
  }
  // Sleeps until the caller may be asked again (at once when it may now).
  void WaitOut(const void* caller) {
    if (auto until = Until(caller)) std::this_thread::sleep_until(*until);
  }

 private:
  const Clock::duration m_length;
  std::mutex m_lock;
  std::map<const void*, Clock::time_point> m_until;
};

}  // namespace quor::platform
