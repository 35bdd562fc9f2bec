#include "host/agent/page_control.h"

#include <filesystem>
#include <optional>

#include "core/diag_log.h"
#include "host/agent/agent_server.h"
#include "host/agent/ws_session.h"
#include "host/common/host_support.h"
#include "host/rpc/control_client.h"
#include "host/rpc/json_parse.h"
#include "platform/config/settings.h"
#include "platform/files/page_files.h"
#include "platform/text/codepage.h"

namespace quor::host::agent {

using namespace quor::platform;
using nlohmann::json;

namespace {

// How long the thread sleeps, at most, while a write waits for the page to read, and
// otherwise (the socket's timeouts are seconds long).
constexpr auto kWriteRecheck = std::chrono::milliseconds(2);
constexpr auto kTimerRecheck = std::chrono::milliseconds(100);

// Runs part of the thread's loop; what escapes is dropped and the loop goes on, as the
// session already answered whatever it could.
template <class F>
void Guarded(F&& run) noexcept {
  try {
    run();
  } catch (...) {
  }
}

// The log is written only while its folder exists; asked per message so that the text of
// a request is looked at a second time only then.
bool LogIsOn() {
  std::error_code ec;
  const auto settings = CurrentSettings();
  return !settings->LogFolder.empty() && std::filesystem::is_directory(settings->LogFolder, ec);
}

// The name a request calls, when the control has a member of that name; never anything else
// of what the page sent.
std::string MethodOf(IAutomationControl& control, const std::string& message) {
  std::string why;
  std::optional<json> request = rpc::ParseJson(message, &why);
  if (!request || !request->is_object()) return "(not a request)";
  auto method = request->find("method");
  DISPID dispid = 0;
  if (method == request->end() || !method->is_string() ||
      Failed(control.GetIDOfName(Utf8ToWide(method->get_ref<const std::string&>()), &dispid)))
    return "(no such method)";
  return method->get_ref<const std::string&>();
}

// An answer's outcome: "ok", or its error code.
std::string OutcomeOf(const std::string& answer) {
  std::string why;
  std::optional<json> parsed = rpc::ParseJson(answer, &why);
  if (!parsed || !parsed->is_object()) return "?";
  auto error = parsed->find("error");
  if (error == parsed->end()) return "ok";
  auto code = error->is_object() ? error->find("code") : error->end();
  return code != error->end() && code->is_number_integer() ? "error " + std::to_string(code->get<int>()) : "error";
}

}  // namespace

PageControl::PageControl(std::filesystem::path pageFolder)
    : m_pageFolder(std::move(pageFolder)), m_thread([this] { Run(); }) {}

PageControl::~PageControl() {
  Release();
  if (m_thread.joinable()) m_thread.join();
}

void PageControl::Post(std::function<void()> task) { m_loop.Post(std::move(task)); }

void PageControl::Release() {
  if (m_released.exchange(true)) return;
  // Wakes the thread if it waits for work.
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
      m_control = control.Get();
      Serve(control.Get(), std::move(files));
      m_control = nullptr;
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
      if (m_outcome) *m_outcome = OutcomeOf(text);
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
  // The page's socket waits for the thread's turns; without this the context would stop
  // whenever the socket has nothing under way.
  auto busy = boost::asio::make_work_guard(m_ioc);
  // Until the page has gone, or the server is done with a connection that never came.
  while (!m_gone && !(m_released.load() && !m_attached)) Pump();
  // A chooser still open is closed: its pick would be for a page that has gone.
  chooser.reset();
  // What the socket's ending still has under way (its teardown) completes now if it can.
  Guarded([&] { m_ioc.poll(); });
  if (m_session) {
    // The page has gone; batches it started still report to the window, so the loop runs
    // until they end. Their events find no connection and are dropped.
    FinishPendingWork(m_loop, *control);
    m_session = nullptr;
    control->Unadvise(cookie);
  }
}

// One turn: what the socket has completed, then the window's messages, then a wait for
// either. A read under way waits on the socket's descriptor; a write that could not finish
// at once, and the socket's timers, are looked at again after a short sleep.
void PageControl::Pump() {
  Guarded([&] {
    m_ioc.poll();
    m_loop.RunPending();
    m_ioc.poll();
  });
  if (m_gone || (m_released.load() && !m_attached)) return;
  const int fd = m_socket ? m_socket->ReadDescriptor() : -1;
  const bool writing = m_socket && m_socket->Writing();
  Guarded([&] { m_loop.WaitForWorkOr(fd, writing ? kWriteRecheck : kTimerRecheck); });
}

void PageControl::Answer(std::string message) {
  if (!m_session) return;
  // What escapes is dropped: the session already answered whatever it could.
  Guarded([&] {
    if (!LogIsOn()) return m_session->HandleLine(std::move(message));
    std::string method = MethodOf(*m_control, message), outcome = "no answer";
    m_outcome = &outcome;
    m_session->HandleLine(std::move(message));
    m_outcome = nullptr;
    core::CDiagLog().WriteLine("agent: " + method + " -> " + outcome);
  });
  m_outcome = nullptr;
}

void PageControl::Gone() {
  m_socket = nullptr;
  m_gone = true;
}

}  // namespace quor::host::agent
