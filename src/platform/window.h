#pragma once
// Windows and their message queue. A MessageLoop belongs to one thread, which alone pumps
// it; any thread may post to a window by its handle. Handles are never reused, so posting
// to a window that no longer exists finds nothing and does nothing.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace quor::platform {

using WindowHandle = std::uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr std::uint32_t WM_USER = 0x0400;

class MessageLoop {
 public:
  MessageLoop() = default;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Queues work for the loop's thread; safe from any thread.
  void Post(std::function<void()> task);
  // Runs queued work until the queue is empty; returns how many items ran.
  std::size_t RunPending();
  // Waits up to `timeout` for work, then runs what is queued. False when nothing came.
  bool RunFor(std::chrono::milliseconds timeout);

 private:
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_queue;
};

class Window {
 public:
  using Handler = std::function<std::intptr_t(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)>;

  Window(MessageLoop& loop, Handler handler);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowHandle Handle() const { return m_handle; }

 private:
  WindowHandle m_handle;
};

// Queues a message for the window; false when there is no such window.
bool PostMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace quor::platform
