// The script host's JSON-RPC lines, as the session answers them. The control is a stand-in
// that takes any arguments and gives them back, so every line reaches the session's whole
// path (parse, id and params checks, argument conversion, the answer) without a real
// control's files, threads and dialogs in the way.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/rpc/rpc_session.h"
#include "platform/text/codepage.h"

using namespace quor::platform;

namespace {

class EchoControl final : public IAutomationControl {
 public:
  EchoControl() {
    TypeDesc events{"_DQuorAppEvents", "", "", TypeDesc::Kind::Dispinterface, false, {}, "", ""};
    events.members.push_back({100, "OnBatchDone", MemberKind::Event, {}, AutoType::None});
    m_lib.types.push_back(events);
  }
  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  // "Echo" gives its last argument back (empty without one); "Raise" fails with its
  // argument as the message; "Count" answers how many arguments it had.
  HRESULT GetIDOfName(std::u16string_view name, DISPID* dispid) override {
    const std::u16string_view names[] = {u"Echo", u"Raise", u"Count"};
    for (DISPID i = 0; i < 3; ++i)
      if (name == names[i]) {
        *dispid = i + 1;
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispid, std::span<const Variant> args, Variant* result, DispError* error) override {
    if (dispid == 2) {
      if (!args.empty() && args.back().Type() == VarType::Bstr) error->message = WideToUtf8(args.back().Bstr());
      error->hr = DISP_E_EXCEPTION;
      return DISP_E_EXCEPTION;
    }
    if (dispid == 3)
      *result = Variant(static_cast<std::int32_t>(args.size()));
    else
      *result = args.empty() ? Variant() : args.back();
    return S_OK;
  }
  const TypeLibDesc& TypeLib() override { return m_lib; }
  HRESULT Advise(IEventSink*, std::uint32_t*) override { return S_OK; }
  HRESULT Unadvise(std::uint32_t) override { return S_OK; }
  HRESULT InitNew() override { return S_OK; }
  HRESULT Load(const PropertyBag&, DispError*) override { return S_OK; }
  HRESULT Save(PropertyBag&) override { return S_OK; }
  HRESULT CreateControlWindow(MessageLoop&) override { return S_OK; }

 private:
  TypeLibDesc m_lib{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few requests of a page's usual size; the session's own line cap is far larger, and a
  // longer line only lengthens the parser's loops.
  if (size > 64 * 1024) return 0;
  static EchoControl control;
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
