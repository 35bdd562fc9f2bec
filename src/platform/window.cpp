#include "platform/window.h"

#include <memory>
#include <unordered_map>

namespace quor::platform {

void MessageLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(m_lock);
    m_queue.push_back(std::move(task));
  }
  m_ready.notify_one();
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

bool MessageLoop::RunFor(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(m_lock);
    if (!m_ready.wait_for(lock, timeout, [this] { return !m_queue.empty(); })) return false;
  }
  return RunPending() > 0;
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

bool PostMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  std::lock_guard lock(g_windowsLock);
  auto it = g_windows.find(window);
  if (it == g_windows.end()) return false;
  it->second.loop->Post([window, msg, wParam, lParam] {
    std::shared_ptr<Window::Handler> handler;
    {
      std::lock_guard inner(g_windowsLock);
      auto found = g_windows.find(window);
      if (found == g_windows.end()) return;  // destroyed while the message waited
      handler = found->second.handler;
    }
    (*handler)(msg, wParam, lParam);
  });
  return true;
}

}  // namespace quor::platform
