#include "host/agent/page_control.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "core/diag_log.h"
#include "host/agent/agent_server.h"
#include "host/agent/ws_session.h"
#include "host/common/host_support.h"
#include "host/rpc/control_client.h"
#include "platform/files/diag_trace.h"
#include "platform/files/page_files.h"
#include "platform/os/file_handle.h"
#include "platform/ui/page_context.h"

namespace quor::host::agent {

using namespace quor::platform;
using nlohmann::json;

namespace {

// Runs part of the thread's loop; what escapes is dropped and the loop goes on, as the
// session already answered whatever it could. False when something escaped.
template <class F>
bool Guarded(F&& run) noexcept {
  try {
    run();
    return true;
  } catch (...) {
    return false;
  }
}

// What the log says of each call: its method and outcome, never what the page sent.
void LogCall(const std::string& method, const std::string& outcome) {
  core::CDiagLog().WriteLine("agent: " + method + " -> " + outcome);
}

// A descriptor of the context's own on the loop's wake signal: the context closes it, and
// the loop keeps its own.
boost::asio::posix::stream_descriptor WakeWaiter(boost::asio::io_context& ioc, const MessageLoop& loop) {
  UniqueFd copy(::fcntl(loop.WakeDescriptor(), F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) throw std::system_error(errno, std::generic_category(), "no descriptor for a page's wake signal");
  boost::asio::posix::stream_descriptor waiter(ioc, copy.Get());
  copy.Release();
  return waiter;
}

// Tells the page that the person is being asked something on its behalf, or no longer is.
std::string PromptNotification(std::string_view kind, bool open) {
  return json{{"jsonrpc", "2.0"}, {"method", "prompt"}, {"params", {{"kind", kind}, {"open", open}}}}.dump();
}

}  // namespace

PageControl::PageControl(std::filesystem::path pageFolder)
    : m_messages(WakeWaiter(m_ioc, m_loop)), m_pageFolder(std::move(pageFolder)), m_thread([this] { Run(); }) {}

PageControl::~PageControl() {
  Release();
  if (m_thread.joinable()) m_thread.join();
}

void PageControl::Post(std::function<void()> task) { m_loop.Post(std::move(task)); }

void PageControl::Release() {
  if (m_released.exchange(true)) return;
  // Wakes the thread, which then sees whether it is done.
  Guarded([&] { m_loop.Post([] {}); });
}

void PageControl::Run() {
  // The thread's wall: nothing it meets may end the agent.
  try {
    rpc::ControlPtr control = rpc::CreatePageSafeControl(&m_failure);
    auto files = std::make_shared<PageFolderScope>(m_pageFolder);
    if (control && Failed(control->SetFileScope(files))) {
      m_failure = "the control cannot keep a page to its own files";
      control.Reset();
    }
    if (control && Succeeded(control->InitNew()) && Succeeded(control->CreateControlWindow(m_loop))) {
      Serve(control.Get(), std::move(files));
    } else {
      if (control || m_failure.empty()) m_failure = "the control's window could not be created";
      // The page is still told, with its close code, before the thread ends.
      Serve(nullptr, nullptr);
    }
  } catch (const std::exception& e) {
    Complain(std::string("agent: a page's control failed: ") + e.what());
  } catch (...) {
    Complain("agent: a page's control failed");
  }
  m_ended.store(true);
}

void PageControl::Serve(IAutomationControl* control, std::shared_ptr<PageFolderScope> files) {
  std::optional<rpc::RpcSession> session;
  std::optional<PageChooser> chooser;
  std::uint32_t cookie = 0;
  if (control) {
    session.emplace(*control, [this](const std::string& text) {
      if (m_socket) m_socket->Send(text);
    });
    control->Advise(&*session, &cookie);
    m_session = &*session;
    chooser.emplace(m_loop, std::move(files), [this](const std::string& text) {
      if (m_socket) m_socket->Send(text);
    });
    session->AddHostMethod(kChooseFileMethod, [&chooser](const nlohmann::json& id, const nlohmann::json& params) {
      chooser->Call(id, params);
    });
  }
  // Every call of the page runs on this thread, as this page's: its prompts and pauses are
  // its own, its questions name its origin, and it is told of its prompts. A prompt holds the
  // thread that raised it; on this thread nothing else runs meanwhile, so the socket is
  // written at once, and a batch worker hands the text to this thread, whose socket it is.
  const std::thread::id servingThread = std::this_thread::get_id();
  m_page.caller = control;
  m_page.observer = [this, servingThread](std::string_view kind, bool open) {
    Guarded([&] {
      std::string text = PromptNotification(kind, open);
      if (std::this_thread::get_id() != servingThread)
        return Post([this, text = std::move(text)] {
          if (m_socket) m_socket->Send(text);
        });
      if (m_socket) m_socket->Send(text);
    });
  };
  PageContextScope page(&m_page);
  // The context runs until it is stopped, whether or not the socket has anything under way.
  auto busy = boost::asio::make_work_guard(m_ioc);
  // What a handler lets escape is dropped and the loop goes on: the session already
  // answered whatever it could.
  while (!Done())
    Guarded([&] {
      if (!m_waitingForMessages) WaitForMessages();
      m_ioc.run();
    });
  // A chooser still open is closed: its pick would be for a page that has gone.
  chooser.reset();
  // The loop's messages are run by its own waits from here on.
  Guarded([&] { m_messages.close(); });
  // What the socket's ending still has under way (its teardown) completes now if it can.
  Guarded([&] {
    m_ioc.restart();
    m_ioc.poll();
  });
  if (m_session) {
    // The page has gone; batches it started still report to the window, so the loop runs
    // until they end. Their events find no connection and are dropped.
    FinishPendingWork(m_loop, *control);
    m_session = nullptr;
    control->Unadvise(cookie);
  }
}

// The window's messages run once their wake signal rings, in turn with the socket's
// handlers; an idle page waits for either and wakes for nothing else.
void PageControl::WaitForMessages() {
  m_messages.async_wait(boost::asio::posix::descriptor_base::wait_read, [this](boost::system::error_code ec) {
    m_waitingForMessages = false;
    if (ec) return;
    // A task that throws leaves those after it queued, and their ring taken: they run now.
    while (!Guarded([&] { m_loop.RunRung(); })) {
    }
    // The server may have released the page: its Release rings too.
    if (Done()) return m_ioc.stop();
    WaitForMessages();
  });
  m_waitingForMessages = true;
}

void PageControl::Answer(std::string message) {
  if (!m_session) return;
  // What escapes is dropped: the session already answered whatever it could.
  Guarded([&] {
    // The session notes each call for its report only while the log may be on: the trace
    // remembers a missing folder for a second, so this costs no look at the disk per call.
    if (const bool on = platform::TraceMayBeOn(); on != m_reporting) {
      m_session->ReportCalls(on ? rpc::RpcSession::CallReport(LogCall) : nullptr);
      m_reporting = on;
    }
    m_session->HandleLine(std::move(message));
  });
}

void PageControl::Gone() {
  m_socket = nullptr;
  m_gone = true;
  m_ioc.stop();
}

}  // namespace quor::host::agent
