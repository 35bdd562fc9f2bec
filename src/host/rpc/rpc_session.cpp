#include "host/rpc/rpc_session.h"

#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "host/rpc/control_client.h"
#include "host/rpc/json_parse.h"
#include "host/rpc/json_values.h"
#include "host/rpc/plain_json.h"
#include "host/rpc/result_line.h"
#include "platform/text/codepage.h"

namespace quor::host::rpc {

using nlohmann::json;
using namespace quor::platform;

json ErrorResponse(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

namespace {

int RpcCode(HRESULT hr) {
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) return kMethodNotFound;
  if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) return kInvalidParams;
  return kMethodException;
}

// A name as an error message quotes it: a page may send megabytes where a name belongs.
std::string QuotedName(const std::string& name) {
  constexpr std::size_t kMaxQuoted = 64;
  if (name.size() <= kMaxQuoted) return "\"" + name + "\"";
  std::size_t cut = kMaxQuoted;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return "\"" + name.substr(0, cut) + "...\"";
}

const json* Member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// What a line written says, as a call's report gives it: "ok", or its error and code.
std::string OutcomeOf(const json& message) {
  auto error = message.find("error");
  if (error == message.end()) return "ok";
  auto code = error->is_object() ? error->find("code") : error->end();
  return code != error->end() && code->is_number_integer() ? "error " + std::to_string(code->get<int>()) : "error";
}

}  // namespace

RpcSession::RpcSession(IAutomationControl& control, Writer write) : m_control(control), m_write(std::move(write)) {
  for (const TypeDesc& t : control.TypeLib().types)
    if (t.kind == TypeDesc::Kind::Dispinterface && !t.hidden)
      for (const MemberDesc& m : t.members) m_eventNames[m.dispid] = m.name;
}

void RpcSession::OnEvent(DISPID dispid) {
  auto it = m_eventNames.find(dispid);
  if (it == m_eventNames.end()) return;
  Write({{"jsonrpc", "2.0"}, {"method", it->second}});
}

void RpcSession::OnPopupChange(const PopupState& state) {
  Write({{"jsonrpc", "2.0"},
         {"method", kPopupNotification},
         {"params", {{"text", WideToUtf8(state.text)}, {"position", state.position}, {"visible", state.visible}}}});
}

void RpcSession::RejectTooLong(std::size_t limit) {
  Write(ErrorResponse(nullptr, kInvalidRequest,
                      "Invalid request: a line may hold at most " + std::to_string(limit) + " bytes"));
}

void RpcSession::AddHostMethod(std::string name, HostMethod method) {
  m_hostMethods[std::move(name)] = std::move(method);
}

void RpcSession::ReportCalls(CallReport report) { m_report = std::move(report); }

void RpcSession::Write(const json& message) {
  const std::string line = Dump(message);
  if (m_report) m_callOutcome = OutcomeOf(message);
  m_write(line);
}

void RpcSession::WriteResult(const json& id, const Variant& result) {
  const std::string line = ResultLine(id, result);
  if (m_report) m_callOutcome = "ok";
  m_write(line);
}

bool RpcSession::FindMember(const std::string& name, DISPID* dispid) {
  if (auto it = m_memberIds.find(name); it != m_memberIds.end()) {
    *dispid = it->second;
    return true;
  }
  if (!Succeeded(m_control.GetIDOfName(Utf8ToWide(name), dispid))) return false;
  if (m_memberIds.size() < kMaxMemberNames) m_memberIds.emplace(name, *dispid);
  return true;
}

void RpcSession::HandleLine(std::string line) {
  if (m_report) {
    m_calledMethod = "(not a request)";
    m_callOutcome = "no answer";
  }
  // Whom to answer if the request fails on the way: null until its id is known, nobody
  // once it is known to be a notification.
  std::optional<json> answerTo = json(nullptr);
  try {
    Handle(std::move(line), answerTo);
  } catch (const std::bad_alloc&) {
    Fail(answerTo, "out of memory");
  } catch (const std::exception& e) {
    Fail(answerTo, e.what());
  } catch (...) {
    Fail(answerTo, "an unknown error");
  }
  if (!m_report) return;
  try {
    m_report(m_calledMethod, m_callOutcome);
  } catch (...) {
    // The line has been answered; only its report is lost.
  }
}

void RpcSession::Fail(const std::optional<json>& answerTo, const char* what) noexcept {
  if (!answerTo) return;
  try {
    Write(ErrorResponse(*answerTo, kInternalError, std::string("Internal error: the request failed: ") + what));
  } catch (...) {
    // Not even the answer could be made; the next line starts afresh.
  }
}

bool RpcSession::CallPlain(PlainCall& call, std::string& line, std::optional<json>& answerTo) {
  DISPID dispid = 0;
  if (call.method == kLastFailureMethod || m_hostMethods.contains(call.method) || !FindMember(call.method, &dispid))
    return false;
  if (m_report) m_calledMethod.assign(call.method);
  answerTo = call.id;
  std::string().swap(line);  // the arguments hold the text now
  Variant result;
  DispError error;
  HRESULT hr = m_control.Invoke(dispid, call.args, &result, &error);
  if (!call.id) return true;
  if (Failed(hr))
    Write(ErrorResponse(*call.id, RpcCode(hr), DescribeError(hr, error)));
  else
    WriteResult(*call.id, result);
  return true;
}

void RpcSession::Handle(std::string line, std::optional<json>& answerTo) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // blank lines are not requests

  // The common request goes straight to its member; the full reading below gives the same
  // answer, and is kept for everything else.
  if (std::optional<PlainCall> call = ScanPlainCall(line); call && CallPlain(*call, line, answerTo)) return;

  std::string parseError;
  std::optional<json> parsed = ParseJson(line, &parseError);
  std::string().swap(line);  // the value holds the text now; a long line should not count twice
  if (!parsed) {
    Write(ErrorResponse(nullptr, kParseError, "Parse error: " + parseError));
    return;
  }
  json& request = *parsed;

  const json* idField = request.is_object() ? Member(request, "id") : nullptr;
  // Only a scalar id is ever copied: one that is not a string, an integer or null is refused
  // by its type alone.
  const bool validId = idField && (idField->is_string() || idField->is_number_integer() || idField->is_null());
  json id = validId ? *idField : json(nullptr);
  auto reply = [&](const json& response) {
    if (idField) Write(response);
  };
  auto invalid = [&](const std::string& why) { Write(ErrorResponse(id, kInvalidRequest, "Invalid request: " + why)); };

  if (!request.is_object()) return invalid("a request is a JSON object");
  const json* methodField = Member(request, "method");
  const std::string* method =
      methodField && methodField->is_string() ? &methodField->get_ref<const std::string&>() : nullptr;
  // Looked up once, for the call and for its report, which names only the control's members.
  DISPID dispid = 0;
  const bool isMember = method && FindMember(*method, &dispid);
  if (m_report) m_calledMethod.assign(isMember ? std::string_view(*method) : "(no such method)");
  if (idField && !validId) return invalid("\"id\" must be a string, an integer or null");
  answerTo = idField ? std::optional<json>(id) : std::nullopt;
  const json* version = Member(request, "jsonrpc");
  if (!version || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
    return invalid("\"jsonrpc\" must be \"2.0\"");
  if (!method) return invalid("\"method\" must be a string");

  if (*method == kLastFailureMethod) {
    const json* params = Member(request, "params");
    if (params && !(params->is_array() && params->empty()))
      return reply(ErrorResponse(id, kInvalidParams, "Invalid params: " + QuotedName(*method) + " takes none"));
    std::optional<CallFailure> failure = m_control.LastFailure();
    return reply(
        {{"jsonrpc", "2.0"},
         {"id", id},
         {"result", failure ? json{{"code", failure->code}, {"message", failure->message}, {"method", failure->method}}
                            : json(nullptr)}});
  }

  if (auto host = m_hostMethods.find(*method); host != m_hostMethods.end()) {
    // Its answer may come much later: it must have an id to come with.
    if (!idField || id.is_null()) return invalid(QuotedName(*method) + " needs a string or integer id");
    const json* params = Member(request, "params");
    return host->second(id, params ? *params : json(nullptr));
  }

  // The name first: arguments of an unknown method are not worth converting.
  if (!isMember)
    return reply(ErrorResponse(id, kMethodNotFound,
                               "Unknown name: the control has no method or property " + QuotedName(*method)));

  std::vector<Variant> args;
  if (auto it = request.find("params"); it != request.end()) {
    json& params = *it;
    if (!params.is_array())
      return reply(ErrorResponse(id, kInvalidParams,
                                 "Invalid params: \"params\" must be an array, in the order "
                                 "of the method's parameters"));
    args.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::string why;
      std::optional<Variant> v = JsonToVariant(params[i], &why);
      if (!v)
        return reply(
            ErrorResponse(id, kInvalidParams, why + " (argument " + std::to_string(i + 1) + " of " + *method + ")"));
      params[i] = nullptr;  // its UTF-16 form is the argument now
      args.push_back(std::move(*v));
    }
  }

  Variant result;
  DispError error;
  HRESULT hr = m_control.Invoke(dispid, args, &result, &error);
  if (Failed(hr)) return reply(ErrorResponse(id, RpcCode(hr), DescribeError(hr, error)));
  if (idField) WriteResult(id, result);
}

}  // namespace quor::host::rpc
