#include "host/agent/page_control.h"

#include <filesystem>
#include <optional>

#include "engine/core/diag_log.h"
#include "host/rpc/control_client.h"
#include "host/rpc/json_parse.h"
#include "platform/codepage.h"
#include "platform/settings.h"

namespace quor::host::agent {

using namespace quor::platform;
using nlohmann::json;

namespace {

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
  std::optional<json> request = ParseJson(message, &why);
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
  std::optional<json> parsed = ParseJson(answer, &why);
  if (!parsed || !parsed->is_object()) return "?";
  auto error = parsed->find("error");
  if (error == parsed->end()) return "ok";
  auto code = error->is_object() ? error->find("code") : error->end();
  return code != error->end() && code->is_number_integer() ? "error " + std::to_string(code->get<int>()) : "error";
}

}  // namespace

PageControl::PageControl(Outlet outlet) : m_outlet(std::move(outlet)), m_thread([this] { Run(); }) {}

PageControl::~PageControl() {
  Release();
  if (m_thread.joinable()) m_thread.join();
}

void PageControl::Handle(std::string message) {
  m_loop.Post([this, message = std::move(message)]() mutable {
    if (m_released.load() || !m_session) return;
    // The control thread's guard keeps what escapes from ending the page; the next message
    // is read either way.
    Guarded([&] { Answer(*m_control, std::move(message)); });
    m_outlet.handled();
  });
}

void PageControl::Release() {
  if (m_released.exchange(true)) return;
  // Wakes the thread if it waits for work.
  Guarded([&] { m_loop.Post([] {}); });
}

void PageControl::Run() {
  // The thread's wall: nothing it meets may end the agent.
  try {
    std::string error;
    ControlPtr control = CreateControl(&error);
    if (control && Succeeded(control->InitNew()) && Succeeded(control->CreateControlWindow(m_loop))) {
      m_control = control.Get();
      Serve(*control);
      m_control = nullptr;
    } else {
      m_outlet.failed(control ? "the control's window could not be created" : error);
    }
  } catch (const std::exception& e) {
    Guarded([&] { m_outlet.failed(e.what()); });
  } catch (...) {
    Guarded([&] { m_outlet.failed("an unknown error"); });
  }
  m_ended.store(true);
}

void PageControl::Serve(IAutomationControl& control) {
  RpcSession session(control, [this](const std::string& text) {
    if (m_outcome) *m_outcome = OutcomeOf(text);
    m_outlet.send(text);
  });
  std::uint32_t cookie = 0;
  control.Advise(&session, &cookie);
  m_session = &session;
  while (!m_released.load())
    Guarded([&] {
      m_loop.WaitForWorkOr(-1, std::chrono::milliseconds(-1));
      m_loop.RunPending();
    });
  // The page has gone; batches it started still report to the window, so the loop runs
  // until they end. Their events find no connection and are dropped.
  while (control.HasPendingWork()) Guarded([&] { m_loop.RunFor(std::chrono::milliseconds(20)); });
  Guarded([&] { m_loop.RunPending(); });
  m_session = nullptr;
  control.Unadvise(cookie);
}

void PageControl::Answer(IAutomationControl& control, std::string message) {
  if (!LogIsOn()) return m_session->HandleLine(std::move(message));
  std::string method = MethodOf(control, message), outcome = "no answer";
  m_outcome = &outcome;
  m_session->HandleLine(std::move(message));
  m_outcome = nullptr;
  engine::CDiagLog().WriteLine("agent: " + method + " -> " + outcome);
}

}  // namespace quor::host::agent
