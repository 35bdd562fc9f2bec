#pragma once
// The bytes of pages' messages the agent holds at once, over all pages: a page whose next
// bytes do not fit waits (its reads pause, its bytes stay in its socket) until others have
// been answered, so many large messages at once cost a bounded amount of memory.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

namespace quor::host::agent {

class MessageBudget {
 public:
  // `total` bytes in all. All but `reserve` are shared; `reserve` (at least one message)
  // goes to one page at a time that is part-way through a message when the shared part is
  // taken, so pages half-way through theirs never wait on each other for ever.
  MessageBudget(std::size_t total, std::size_t reserve);
  MessageBudget(const MessageBudget&) = delete;
  MessageBudget& operator=(const MessageBudget&) = delete;

  // Takes `bytes` more for `holder`'s message, or false: `wake` then runs once, from
  // whichever thread gives bytes back, and the holder asks again. From any thread.
  bool Take(const void* holder, std::size_t bytes, std::function<void()> wake);
  // Gives back all `holder` took (its message has been answered, or it has gone) and
  // forgets its wait.
  void Release(const void* holder);

  std::size_t InUse();

 private:
  const std::size_t m_shared;
  const std::size_t m_total;
  std::mutex m_lock;
  std::size_t m_used = 0;
  std::map<const void*, std::size_t> m_held;
  std::map<const void*, std::function<void()>> m_waiting;
  const void* m_reserveHolder = nullptr;
};

}  // namespace quor::host::agent
