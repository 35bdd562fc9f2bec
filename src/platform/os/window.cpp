#include "platform/os/window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>

namespace quor::platform {

MessageLoop::MessageLoop() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!m_wake.Valid()) throw std::system_error(errno, std::generic_category(), "no wake signal for a message loop");
}

void MessageLoop::Post(std::function<void()> task) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(m_lock);
    wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(task));
  }
  // Work already queued has rung already, and a waiter sees the queue before it sleeps. A
  // ring that fails has found the counter full, which leaves it readable all the same.
  if (wasEmpty) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake.Get(), &one, sizeof one);
  }
}

bool MessageLoop::HasWork() {
  std::lock_guard lock(m_lock);
  return !m_queue.empty();
}

std::size_t MessageLoop::RunPending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(m_lock);
      if (m_queue.empty()) return ran;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t MessageLoop::RunRung() {
  std::uint64_t rings = 0;
  [[maybe_unused]] ssize_t r = ::read(m_wake.Get(), &rings, sizeof rings);
  return RunPending();
}

bool MessageLoop::RunFor(std::chrono::milliseconds timeout) {
  if (WaitForWorkOr(-1, std::max(timeout, std::chrono::milliseconds(0))) != Wakeup::Work) return false;
  return RunPending() > 0;
}

Wakeup MessageLoop::WaitForWorkOr(int fd, std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  const steady_clock::time_point start = steady_clock::now();
  for (;;) {
    if (HasWork()) return Wakeup::Work;
    int wait = -1;
    if (timeout.count() >= 0) {
      milliseconds left = timeout - duration_cast<milliseconds>(steady_clock::now() - start);
      wait = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
    }
    // poll passes over a negative descriptor, so a loop without one waits for work alone.
    pollfd fds[2] = {{m_wake.Get(), POLLIN, 0}, {fd, POLLIN, 0}};
    int n = ::poll(fds, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Wakeup::Timeout;
    if (fds[1].revents != 0) return Wakeup::Readable;
    // Take the ring; the queue decides whether there is work, since a ring can outlive the
    // work it announced when that work ran without a wait.
    std::uint64_t rings = 0;
    [[maybe_unused]] ssize_t r = ::read(m_wake.Get(), &rings, sizeof rings);
  }
}

namespace {

struct WindowEntry {
  MessageLoop* loop;
  std::shared_ptr<Window::Handler> handler;
};

std::mutex g_windowsLock;
std::unordered_map<WindowHandle, WindowEntry> g_windows;
WindowHandle g_nextHandle = 1;

}  // namespace

Window::Window(MessageLoop& loop, Handler handler) {
  std::lock_guard lock(g_windowsLock);
  m_handle = g_nextHandle++;
  g_windows.emplace(m_handle, WindowEntry{&loop, std::make_shared<Handler>(std::move(handler))});
}

Window::~Window() {
  std::lock_guard lock(g_windowsLock);
  g_windows.erase(m_handle);
}

namespace {

// Queues `handled` (told whether the window still existed) after the window's handler ran.
bool PostToWindow(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                  std::function<void(bool)> handled) {
  std::lock_guard lock(g_windowsLock);
  auto it = g_windows.find(window);
  if (it == g_windows.end()) return false;
  it->second.loop->Post([window, msg, wParam, lParam, handled = std::move(handled)] {
    std::shared_ptr<Window::Handler> handler;
    {
      std::lock_guard inner(g_windowsLock);
      auto found = g_windows.find(window);
      if (found != g_windows.end()) handler = found->second.handler;
    }
    // Destroyed while the message waited: nobody handles it.
    if (handler) (*handler)(msg, wParam, lParam);
    if (handled) handled(handler != nullptr);
  });
  return true;
}

}  // namespace

bool PostMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return PostToWindow(window, msg, wParam, lParam, nullptr);
}

bool SendMessageTimeout(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                        std::chrono::milliseconds timeout) {
  // Shared with the queued message, which may run after this gave up waiting.
  struct Outcome {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool handled = false;
  };
  auto outcome = std::make_shared<Outcome>();
  bool posted = PostToWindow(window, msg, wParam, lParam, [outcome](bool handled) {
    std::lock_guard lock(outcome->lock);
    outcome->finished = true;
    outcome->handled = handled;
    outcome->done.notify_all();
  });
  if (!posted) return false;
  std::unique_lock lock(outcome->lock);
  outcome->done.wait_for(lock, timeout, [&] { return outcome->finished; });
  return outcome->handled;
}

}  // namespace quor::platform
