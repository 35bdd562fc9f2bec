#include "host/commands/commands.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "host/commands/stdin_transport.h"
#include "host/rpc/control_client.h"
#include "host/rpc/json_parse.h"
#include "host/rpc/json_values.h"
#include "host/rpc/rpc_session.h"
#include "platform/os/failure.h"
#include "platform/os/file_handle.h"
#include "platform/os/window.h"
#include "platform/text/codepage.h"

namespace quor::host {

using namespace quor::platform;
using nlohmann::json;

namespace {

// Six short values; anything much larger is not a property bag.
constexpr std::size_t kMaxPropsFile = 64 * 1024;

std::optional<PropertyBag> ReadPropsFile(const std::string& path) {
  FileProblem problem = FileProblem::None;
  std::optional<std::vector<std::uint8_t>> bytes = ReadRegularFile(path, kMaxPropsFile, &problem);
  if (!bytes) {
    Complain(path + ": " + DescribeFileProblem(problem, kMaxPropsFile));
    return std::nullopt;
  }
  std::string why;
  std::optional<json> j =
      rpc::ParseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &why);
  if (!j) {
    Complain(path + ": not JSON: " + why);
    return std::nullopt;
  }
  std::optional<PropertyBag> bag = rpc::JsonToPropertyBag(*j, &why);
  if (!bag) Complain(path + ": " + why);
  return bag;
}

// Creates the control; null, with the reason on standard error, when it cannot be.
rpc::ControlPtr NewControl() {
  std::string error;
  rpc::ControlPtr control = rpc::CreateControl(&error);
  if (!control) Complain(error);
  return control;
}

// Exchanges the control's properties: from the bag when given, else defaults. False, with
// the reason on standard error, when the control refuses the bag.
bool InitProperties(IAutomationControl& control, const std::optional<PropertyBag>& bag, const std::string& bagName) {
  if (!bag) {
    control.InitNew();
    return true;
  }
  DispError loadError;
  if (Succeeded(control.Load(*bag, &loadError))) return true;
  Complain(bagName + ": " + loadError.message);
  return false;
}

}  // namespace

int RunScriptCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(
        "usage: quorapp script [--props FILE.json] [--save-props FILE.json]\n"
        "\n"
        "Creates one control and its window and speaks JSON-RPC 2.0 on standard input and output,\n"
        "one JSON object a line. \"method\" is a method or property name (case does not matter),\n"
        "\"params\" an array in the order of the parameters; a property is read with no params and\n"
        "written with one. Events arrive as notifications: WorkDone, AllWorkDone, OnUSBKeyChange.\n"
        "Diagnostics go to standard error.\n"
        "\n"
        "  --props FILE.json       load the saved properties (SignMethod, EncryptMethod, width,\n"
        "                          height, CertIdFlag, CertIdFlagEx) from a JSON object\n"
        "  --save-props FILE.json  save the properties there at the end of input\n"
        "\n"
        "example:\n"
        "  echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetCureSignMethod\"}' | quorapp script\n",
        stdout);
    return 0;
  }
  std::optional<PropertyBag> bag;
  std::string propsPath, savePath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--props" || a == "--save-props") && i + 1 < argc) {
      (a == "--props" ? propsPath : savePath) = argv[++i];
    } else {
      Complain("script: unexpected argument \"" + a + "\" (see quorapp script --help)");
      return 2;
    }
  }
  if (!propsPath.empty() && !(bag = ReadPropsFile(propsPath))) return 2;

  // Before the control's module, or any PKCS#11 module, can print into the stream.
  if (!ReserveStdoutForAnswers()) return 1;
  rpc::ControlPtr control = NewControl();
  if (!control) return 1;
  if (!InitProperties(*control, bag, propsPath)) return 2;

  // This thread is the control's: it pumps the window's messages, reads and runs each
  // request and writes every line of output.
  MessageLoop loop;
  if (Failed(control->CreateControlWindow(loop))) {
    Complain("the control's window could not be created");
    return 1;
  }
  rpc::RpcSession session(*control, WriteStdoutLine);
  std::uint32_t cookie = 0;
  control->Advise(&session, &cookie);

  ServeStdin(loop, session);
  // Batches still running end first, and their last events reach the output.
  FinishPendingWork(loop, *control);

  int rc = 0;
  if (!savePath.empty()) {
    PropertyBag saved;
    control->Save(saved);
    std::ofstream out(savePath, std::ios::binary | std::ios::trunc);
    out << rpc::Dump(rpc::PropertyBagToJson(saved)) << "\n";
    if (!out.flush()) {
      Complain(savePath + ": the properties could not be written");
      rc = 1;
    }
  }
  control->Unadvise(cookie);
  return rc;
}

int RunCallCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv) || argc < 2) {
    std::fputs(
        "usage: quorapp call METHOD [ARG...]\n"
        "\n"
        "Creates a control with default properties, makes one call and prints the result alone on\n"
        "standard output: text as it is, booleans true or false, numbers in decimal, nothing when\n"
        "the method returns nothing. Arguments are converted to the parameters' types as the\n"
        "type library gives them (quorapp typelib). A property is read with no argument and\n"
        "written with one. Errors go to standard error with a non-zero exit. A failure result\n"
        "(empty text, false) is printed too, and its reason goes to standard error as\n"
        "\"METHOD failed: CODE: SENTENCE\" with the exit code 1.\n"
        "\n"
        "example:\n"
        "  quorapp call GetLastErrorMsg 0\n",
        argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  // The result alone on standard output, whatever a loaded module prints.
  if (!ReserveStdoutForAnswers()) return 1;
  rpc::ControlPtr control = NewControl();
  if (!control || !InitProperties(*control, std::nullopt, "")) return 1;

  std::string method = argv[1];
  DISPID dispid = 0;
  if (Failed(control->GetIDOfName(Utf8ToWide(method), &dispid))) {
    Complain("Unknown name: the control has no method or property \"" + method + "\"");
    return 1;
  }
  std::vector<Variant> args;
  // Made and then moved in: made in place, GCC 12 warns falsely of an uninitialised string.
  for (int i = 2; i < argc; ++i) args.push_back(Variant(Utf8ToWide(argv[i])));
  Variant result;
  DispError error;
  if (HRESULT hr = control->Invoke(dispid, args, &result, &error); Failed(hr)) {
    Complain(rpc::DescribeError(hr, error));
    return 1;
  }
  std::string out;
  switch (result.Type()) {
    case VarType::Empty: return 0;
    case VarType::Bool: out = result.BoolVal() ? "true" : "false"; break;
    case VarType::I2: out = std::to_string(result.I2()); break;
    case VarType::I4: out = std::to_string(result.I4()); break;
    case VarType::Bstr: out = WideToUtf8(result.Bstr()); break;
  }
  WriteStdoutLine(out);
  // The one call made: any failure the control keeps is this call's.
  if (std::optional<CallFailure> failure = control->LastFailure()) {
    Complain(failure->method + " failed: " + failure->code + ": " + failure->message);
    return 1;
  }
  return 0;
}

int RunTypelibCommand(int argc, char** argv) {
  if (auto done =
          HelpOrNoArguments(argc, argv, "typelib",
                            "usage: quorapp typelib\n"
                            "\n"
                            "Prints the control's type library as one JSON object: its name, version, locale, help\n"
                            "string and file, and its types with their members, DISPIDs and parameter types.\n"))
    return *done;
  if (!ReserveStdoutForAnswers()) return 1;
  rpc::ControlPtr control = NewControl();
  if (!control || !InitProperties(*control, std::nullopt, "")) return 1;
  WriteStdoutLine(rpc::Dump(rpc::TypeLibToJson(control->TypeLib())));
  return 0;
}

int RunFailuresCommand(int argc, char** argv) {
  if (auto done =
          HelpOrNoArguments(argc, argv, "failures",
                            "usage: quorapp failures\n"
                            "\n"
                            "Prints, as one JSON array, every code a host may give as the reason of a failed call\n"
                            "($lastFailure in JSON-RPC, lastFailure() in quorapp.js), each with what it means.\n"))
    return *done;
  nlohmann::json codes = nlohmann::json::array();
  for (const platform::FailureCode& c : platform::kFailureCodes)
    codes.push_back({{"code", std::string(c.code)}, {"meaning", std::string(c.meaning)}});
  std::puts(codes.dump().c_str());
  return 0;
}

}  // namespace quor::host
