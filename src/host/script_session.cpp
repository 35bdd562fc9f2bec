#include "host/script_session.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "host/control_client.h"
#include "host/json_values.h"
#include "platform/codepage.h"

namespace quor::host {

using nlohmann::json;
using namespace quor::platform;

namespace {

json ErrorResponse(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

int RpcCode(HRESULT hr) {
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) return kMethodNotFound;
  if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) return kInvalidParams;
  return kMethodException;
}

}  // namespace

ScriptSession::ScriptSession(IAutomationControl& control, Writer write)
    : m_control(control), m_write(std::move(write)) {
  for (const TypeDesc& t : control.TypeLib().types)
    if (t.kind == TypeDesc::Kind::Dispinterface && !t.hidden)
      for (const MemberDesc& m : t.members) m_eventNames[m.dispid] = m.name;
}

void ScriptSession::OnEvent(DISPID dispid) {
  auto it = m_eventNames.find(dispid);
  if (it == m_eventNames.end()) return;
  m_write(Dump({{"jsonrpc", "2.0"}, {"method", it->second}}));
}

void ScriptSession::RejectTooLong(std::size_t limit) {
  m_write(Dump(ErrorResponse(nullptr, kInvalidRequest,
                             "Invalid request: a line may hold at most " + std::to_string(limit) + " bytes")));
}

void ScriptSession::HandleLine(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank lines are not requests

  json request;
  try {
    request = json::parse(line);
  } catch (const json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix; keep its explanation.
    std::string what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.") && close != std::string::npos)
      what.erase(0, close + 2);
    m_write(Dump(ErrorResponse(nullptr, kParseError, "Parse error: " + what)));
    return;
  }

  const bool hasId = request.is_object() && request.contains("id");
  json id = hasId ? request["id"] : json(nullptr);
  auto reply = [&](const json& response) {
    if (hasId) m_write(Dump(response));
  };
  auto invalid = [&](const std::string& why) {
    m_write(Dump(ErrorResponse(id.is_string() || id.is_number() ? id : json(nullptr), kInvalidRequest,
                               "Invalid request: " + why)));
  };

  if (!request.is_object()) return invalid("a request is a JSON object");
  if (hasId && !(id.is_string() || id.is_number_integer() || id.is_null()))
    return invalid("\"id\" must be a string, an integer or null");
  if (!request.contains("jsonrpc") || request["jsonrpc"] != "2.0") return invalid("\"jsonrpc\" must be \"2.0\"");
  if (!request.contains("method") || !request["method"].is_string()) return invalid("\"method\" must be a string");
  const std::string& method = request["method"].get_ref<const std::string&>();

  std::vector<Variant> args;
  if (request.contains("params")) {
    const json& params = request["params"];
    if (!params.is_array())
      return reply(ErrorResponse(id, kInvalidParams,
                                 "Invalid params: \"params\" must be an array, in the order "
                                 "of the method's parameters"));
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::string why;
      std::optional<Variant> v = JsonToVariant(params[i], &why);
      if (!v)
        return reply(
            ErrorResponse(id, kInvalidParams, why + " (argument " + std::to_string(i + 1) + " of " + method + ")"));
      args.push_back(std::move(*v));
    }
  }

  DISPID dispid = 0;
  if (Failed(m_control.GetIDOfName(Utf8ToWide(method), &dispid)))
    return reply(
        ErrorResponse(id, kMethodNotFound, "Unknown name: the control has no method or property \"" + method + "\""));

  Variant result;
  DispError error;
  HRESULT hr = m_control.Invoke(dispid, args, &result, &error);
  if (Failed(hr)) return reply(ErrorResponse(id, RpcCode(hr), DescribeError(hr, error)));
  reply({{"jsonrpc", "2.0"}, {"id", id}, {"result", VariantToJson(result)}});
}

}  // namespace quor::host
