#pragma once
// JSON-RPC 2.0 over the control: one request per line in, one response per line out, and
// events as notifications. The control's popup is shown to the client as notifications of
// its own, "popup" with the params text, position and visible, apart from the events.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/automation/com.h"

namespace quor::host::rpc {

struct PlainCall;

// The longest request either transport takes: no single request needs more (the longest
// arguments are certificate texts and strings for batches, far below this).
inline constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kMethodException = -32000;

// A JSON-RPC error answer to the request of `id`.
nlohmann::json ErrorResponse(const nlohmann::json& id, int code, const std::string& message);

// The method name of the popup's notifications; no event or member of the control has it.
inline constexpr const char* kPopupNotification = "popup";

// The host's own method that answers why the control's last failed call failed: null, or
// {"code", "message", "method"}. The "$" keeps it apart from every member's name.
inline constexpr const char* kLastFailureMethod = "$lastFailure";

class RpcSession final : public platform::IEventSink {
 public:
  using Writer = std::function<void(const std::string& line)>;

  // A method of the host itself, beside the control's members, answered through the writer
  // now or later: given the request's id (a string or an integer) and its params (null when
  // there are none).
  using HostMethod = std::function<void(const nlohmann::json& id, const nlohmann::json& params)>;

  // Told, once a line has been answered, the name it called when the control has a member
  // of that name ("(no such method)" otherwise, "(not a request)" for a line that is not a
  // JSON object) and what the last line written meanwhile said: "ok", "error <code>", or
  // "no answer". Never anything else the line held.
  using CallReport = std::function<void(const std::string& method, const std::string& outcome)>;

  RpcSession(platform::IAutomationControl& control, Writer write);

  // Requests naming `name` (exactly) go to `method` instead of the control.
  void AddHostMethod(std::string name, HostMethod method);
  // Every line answered from now on is reported to `report`.
  void ReportCalls(CallReport report);

  // Answers one line. Whatever goes wrong, even running out of memory, becomes an error
  // answer; nothing escapes.
  void HandleLine(std::string line);
  void RejectTooLong(std::size_t limit);
  void OnEvent(platform::DISPID dispid) override;
  void OnPopupChange(const platform::PopupState& state) override;

 private:
  void Handle(std::string line, std::optional<nlohmann::json>& answerTo);
  // Answers a plain call of a member of the control, and frees `line` before the member
  // runs; false, with nothing done, for a call that needs the full reading.
  bool CallPlain(PlainCall& call, std::string& line, std::optional<nlohmann::json>& answerTo);
  void Fail(const std::optional<nlohmann::json>& answerTo, const char* what) noexcept;
  // Every line goes out through these, which note its outcome for the report.
  void Write(const nlohmann::json& message);
  void WriteResult(const nlohmann::json& id, const platform::Variant& result);
  // The control's member of that name, looked up once for each name that has one.
  bool FindMember(const std::string& name, platform::DISPID* dispid);

  platform::IAutomationControl& m_control;
  Writer m_write;
  CallReport m_report;
  // The report of the line being answered, while there is a CallReport to tell.
  std::string m_calledMethod;
  std::string m_callOutcome;
  std::map<platform::DISPID, std::string> m_eventNames;
  // Names found, as the requests spell them. The control ignores case, so even the names it
  // knows have countless spellings: the map stops growing at its bound.
  static constexpr std::size_t kMaxMemberNames = 256;
  std::map<std::string, platform::DISPID, std::less<>> m_memberIds;
  std::map<std::string, HostMethod, std::less<>> m_hostMethods;
};

}  // namespace quor::host::rpc
