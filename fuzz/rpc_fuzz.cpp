// The script host's JSON-RPC lines, as the session answers them, over a stand-in control
// that takes any arguments and gives them back.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/rpc/rpc_session.h"
#include "platform/text/codepage.h"
#include "support/stand_in_control.h"

using namespace quor::platform;

namespace {

// "Echo" gives its last argument back (empty without one); "Raise" fails with its argument as
// the message; "Count" answers how many arguments it had. The session also learns one event.
quor::test::StandInControl EchoControl() {
  TypeDesc events{"_DQuorAppEvents", "", "", TypeDesc::Kind::Dispinterface, false, {}, "", ""};
  events.members.push_back({100, "OnBatchDone", MemberKind::Event, {}, AutoType::None});
  TypeLibDesc lib{};
  lib.types.push_back(events);
  return quor::test::StandInControl(
      {
          {u"Echo",
           [](std::span<const Variant> args, Variant* result, DispError*) {
             *result = args.empty() ? Variant() : args.back();
             return S_OK;
           }},
          {u"Raise",
           [](std::span<const Variant> args, Variant*, DispError* error) {
             if (!args.empty() && args.back().Type() == VarType::Bstr) error->message = WideToUtf8(args.back().Bstr());
             error->hr = DISP_E_EXCEPTION;
             return DISP_E_EXCEPTION;
           }},
          {u"Count", quor::test::StandInControl::CountsItsArguments()},
      },
      std::move(lib));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few requests of a page's usual size; the session's own line cap is far larger, and a
  // longer line only lengthens the parser's loops.
  if (size > 64 * 1024) return 0;
  static quor::test::StandInControl control = EchoControl();
  std::size_t answers = 0;
  quor::host::rpc::RpcSession session(control, [&](const std::string& line) {
    // Each answer is one line of JSON, whatever the request held.
    if (line.find('\n') != std::string::npos || !nlohmann::json::accept(line)) std::abort();
    ++answers;
  });
  // Split into lines as the transports do.
  std::string_view rest = quor::fuzz::AsText(data, size);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t before = answers;
    session.HandleLine(std::move(line));
    if (answers > before + 1) std::abort();  // never more than one answer to a line
  }
  return 0;
}
