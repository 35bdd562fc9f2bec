#pragma once
// One page's control, on a thread of its own that creates it, pumps its window's messages,
// answers the page's requests in order and, once the page has gone, lets its batches end
// before it releases the control.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "host/rpc/rpc_session.h"
#include "platform/automation/com.h"
#include "platform/window.h"

namespace quor::host::agent {

class PageControl {
 public:
  // What the control's thread tells the page's connection; each is called on that thread
  // and must hand its work to the connection's own executor.
  struct Outlet {
    std::function<void(const std::string& text)> send;   // an answer or an event
    std::function<void()> handled;                       // a message was answered: read the next
    std::function<void(const std::string& why)> failed;  // no control could be made
  };

  // Starts the thread. Throws std::system_error when the process has no thread or
  // descriptor left for it.
  explicit PageControl(Outlet outlet);
  // Releases the page and waits for its thread: only where that may block (the thread has
  // ended, or the server is done serving).
  ~PageControl();
  PageControl(const PageControl&) = delete;
  PageControl& operator=(const PageControl&) = delete;

  // Queues one message (a JSON-RPC request) for the control's thread; from any thread.
  void Handle(std::string message);
  // The page has gone: messages not yet answered are dropped, running batches end, then the
  // control is released and the thread ends. From any thread; once is enough.
  void Release();
  // True once the thread has released its control and returns.
  bool Ended() const { return m_ended.load(); }

 private:
  void Run();
  void Serve(platform::IAutomationControl& control);
  void Answer(platform::IAutomationControl& control, std::string message);

  Outlet m_outlet;
  platform::MessageLoop m_loop;
  std::atomic<bool> m_released{false};
  std::atomic<bool> m_ended{false};
  // The control thread's own: the control and the session answering this page, and the outcome of the
  // request it is answering (for the diagnostic log).
  platform::IAutomationControl* m_control = nullptr;
  RpcSession* m_session = nullptr;
  std::string* m_outcome = nullptr;
  // Started last, when everything it uses exists.
  std::thread m_thread;
};

}  // namespace quor::host::agent
