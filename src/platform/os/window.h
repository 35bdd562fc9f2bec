#pragma once
// Windows and their message queue. A MessageLoop belongs to one thread, which alone pumps
// it; any thread may post to a window by its handle. Handles are never reused, so posting
// to a window that no longer exists finds nothing and does nothing.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/os/file_handle.h"

namespace quor::platform {

using WindowHandle = std::uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr std::uint32_t WM_USER = 0x0400;

// What ended a wait of the loop's thread.
enum class Wakeup { Work, Readable, Timeout };

class MessageLoop {
 public:
  // Throws std::system_error when the process has no descriptor left for the wake signal.
  MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Queues work for the loop's thread and wakes it if it waits; safe from any thread.
  void Post(std::function<void()> task);
  // Runs queued work until the queue is empty; returns how many items ran.
  std::size_t RunPending();
  // Waits up to `timeout` for work, then runs what is queued. False when nothing came.
  bool RunFor(std::chrono::milliseconds timeout);
  // Waits up to `timeout` (without limit when negative) until work is queued or `fd` can be
  // read without blocking: data, its end or an error. Runs nothing; the caller pumps, and
  // work that comes with the descriptor's data waits for the next call. A negative `fd`
  // waits for work alone.
  Wakeup WaitForWorkOr(int fd, std::chrono::milliseconds timeout);
  // For a thread that waits in an event loop of its own: readable once work is queued, and
  // until RunRung takes the ring.
  int WakeDescriptor() const { return m_wake.Get(); }
  // Takes the ring, then runs what is queued: work queued from here on rings again.
  std::size_t RunRung();

 private:
  bool HasWork();

  std::mutex m_lock;
  std::deque<std::function<void()>> m_queue;
  // An eventfd that Post rings when the queue stops being empty, so that one poll can
  // wait for work and for a descriptor together.
  UniqueFd m_wake;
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
// Has the window's thread handle the message, in turn with what was posted before it, and
// waits up to `timeout` for that; true once it was handled. False when there is no such
// window, when it went before its turn, or when the time ran out (the message is then still
// handled in its turn). Never from the window's own thread, which would wait for itself.
bool SendMessageTimeout(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                        std::chrono::milliseconds timeout);

}  // namespace quor::platform
