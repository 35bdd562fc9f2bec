#include "host/agent/message_budget.h"

#include <utility>

namespace quor::host::agent {

MessageBudget::MessageBudget(std::size_t total, std::size_t reserve)
    : m_shared(total > reserve ? total - reserve : 0), m_total(total) {}

bool MessageBudget::Take(const void* holder, std::size_t bytes, std::function<void()> wake) {
  std::lock_guard lock(m_lock);
  auto held = m_held.find(holder);
  const bool midMessage = held != m_held.end() && held->second > 0;
  bool fits = m_used + bytes <= m_shared;
  if (!fits && m_used + bytes <= m_total && midMessage && (!m_reserveHolder || m_reserveHolder == holder)) {
    m_reserveHolder = holder;
    fits = true;
  }
  if (!fits) {
    m_waiting[holder] = std::move(wake);
    return false;
  }
  m_used += bytes;
  m_held[holder] += bytes;
  return true;
}

void MessageBudget::Release(const void* holder) {
  // Waits end outside the lock: a wait may hold the last reference to its holder, whose
  // end releases again.
  std::map<const void*, std::function<void()>> ended, waiting;
  std::lock_guard lock(m_lock);
  if (auto own = m_waiting.find(holder); own != m_waiting.end()) ended.insert(m_waiting.extract(own));
  auto held = m_held.find(holder);
  if (held == m_held.end()) return;
  m_used -= held->second;
  m_held.erase(held);
  if (m_reserveHolder == holder) m_reserveHolder = nullptr;
  // Every waiter asks again; those that still do not fit wait anew. Woken under the lock,
  // so that a holder that goes (and releases) is never woken afterwards.
  waiting = std::exchange(m_waiting, {});
  for (auto& [who, wake] : waiting) {
    try {
      wake();
    } catch (...) {
      // Not woken (no memory left to post with): it waits for the next bytes given back.
      try {
        m_waiting[who] = std::move(wake);
      } catch (...) {
      }
    }
  }
}

std::size_t MessageBudget::InUse() {
  std::lock_guard lock(m_lock);
  return m_used;
}

}  // namespace quor::host::agent
