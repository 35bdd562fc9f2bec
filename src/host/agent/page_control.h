#pragma once
// One page's control, on a thread of its own that creates it, serves the page's WebSocket
// itself (each message answered on the spot, answers and events written at once, with no
// hand-off to another thread) and runs the window's messages as they come, all in one
// event loop. Once the page has gone, it lets the control's batches end before it releases
// the control. The control names only the files of the page folder and those the person
// picks for the page.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "host/agent/page_chooser.h"
#include "host/rpc/rpc_session.h"
#include "platform/automation/com.h"
#include "platform/files/page_files.h"
#include "platform/os/window.h"
#include "platform/ui/page_context.h"

namespace quor::host::agent {

class WsSession;

class PageControl {
 public:
  // Starts the thread. Throws std::system_error when the process has no thread or
  // descriptor left for it.
  explicit PageControl(std::filesystem::path pageFolder);
  // Waits for the thread: only where that may block (the thread has ended, or the server is
  // done serving and has asked the page to close).
  ~PageControl();
  PageControl(const PageControl&) = delete;
  PageControl& operator=(const PageControl&) = delete;

  // The page's socket is made on this; only the control's thread runs it.
  boost::asio::io_context& Context() { return m_ioc; }
  // Runs `task` on the control's thread; from any thread.
  void Post(std::function<void()> task);
  // The server is done serving: the thread ends once its page (if it got one) has gone.
  // From any thread; once is enough.
  void Release();
  // True once the thread has released its control and returns.
  bool Ended() const { return m_ended.load(); }

  // For the page's WebSocket, on the control's thread.
  // Why the control could not be made, or empty when it exists.
  const std::string& Failure() const { return m_failure; }
  // The session's answers and events go to `socket` from now on.
  void Attach(WsSession* socket) {
    m_socket = socket;
    m_attached = true;
  }
  // The origin of the page served: the questions before each use of a key name it.
  void ServeOrigin(std::string origin) { m_page.origin = std::move(origin); }
  // Answers one message (a JSON-RPC request); its answer is sent before this returns.
  void Answer(std::string message);
  // The page has gone: what the control still sends is dropped, running batches end, then
  // the control is released and the thread ends.
  void Gone();

 private:
  void Run();
  void Serve(platform::IAutomationControl* control, std::shared_ptr<platform::PageFolderScope> files);
  void WaitForMessages();
  // Serving ends once the page has gone, or once the server is done with a connection that
  // never came.
  bool Done() const { return m_gone || (m_released.load() && !m_attached); }

  boost::asio::io_context m_ioc{1};
  platform::MessageLoop m_loop;
  // The context's own descriptor on the loop's wake signal.
  boost::asio::posix::stream_descriptor m_messages;
  std::atomic<bool> m_released{false};
  std::atomic<bool> m_ended{false};
  // The control thread's own: the session answering this page, and the page's socket.
  rpc::RpcSession* m_session = nullptr;
  WsSession* m_socket = nullptr;
  bool m_attached = false;
  bool m_gone = false;
  bool m_waitingForMessages = false;
  // Whether the session reports its calls, for the log.
  bool m_reporting = false;
  std::string m_failure;
  // Whose calls the page thread runs: this page's, with its origin once it connects.
  platform::PageContext m_page;
  // The folder whose files the page may name.
  const std::filesystem::path m_pageFolder;
  // Started last, when everything it uses exists.
  std::thread m_thread;
};

}  // namespace quor::host::agent
