// A request the session answers by its quick reading must get exactly the answer, and the
// report, that the full reading gives it. The full twin of each line carries one more
// member, whose escaped name keeps it from the quick reading and which the session ignores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/rpc/plain_json.h"
#include "host/rpc/rpc_session.h"
#include "platform/text/codepage.h"
#include "support/stand_in_control.h"

namespace quor::host::rpc {
namespace {

using namespace quor::platform;

// "Echo" gives its last argument back; "Raise" fails with its argument as the message;
// "Count" answers how many arguments it had.
test::StandInControl EchoControl() {
  return test::StandInControl({
      {u"Echo",
       [](std::span<const Variant> args, Variant* result, DispError*) {
         *result = args.empty() ? Variant() : args.back();
         return S_OK;
       }},
      {u"Raise",
       [](std::span<const Variant> args, Variant*, DispError* error) {
         if (!args.empty() && args.back().Type() == VarType::Bstr) error->message = WideToUtf8(args.back().Bstr());
         return DISP_E_EXCEPTION;
       }},
      {u"Count", test::StandInControl::CountsItsArguments()},
  });
}

struct Session {
  test::StandInControl control = EchoControl();
  std::vector<std::string> lines;
  RpcSession session{control, [this](const std::string& line) { lines.push_back(line); }};
  Session() {
    session.AddHostMethod(
        "Host", [this](const nlohmann::json& id, const nlohmann::json&) { lines.push_back("host " + id.dump()); });
    session.ReportCalls([this](const std::string& method, const std::string& outcome) {
      lines.push_back("report " + method + " " + outcome);
    });
  }
};

TEST(PlainCall, AnsweredAsTheFullReadingAnswers) {
  const std::vector<std::string> requests = {
      R"({"jsonrpc":"2.0","id":1,"method":"Echo","params":["0123456789abcdef0123456789abcdef01234567","message 1"]})",
      R"( { "method" : "Echo" , "params" : [ "a b/~" ] , "jsonrpc" : "2.0" , "id" : "x" } )",
      R"({"jsonrpc":"2.0","id":null,"method":"Echo","params":["null id"]})",
      R"({"jsonrpc":"2.0","method":"Echo","params":["a notification"]})",
      R"({"jsonrpc":"2.0","id":-5,"method":"Echo","params":[2147483647]})",
      R"({"jsonrpc":"2.0","id":999999999999999999,"method":"Echo","params":[-2147483648]})",
      R"({"jsonrpc":"2.0","id":2,"method":"Echo","params":[2147483648]})",
      R"({"jsonrpc":"2.0","id":3,"method":"Echo","params":[-2147483649]})",
      R"({"jsonrpc":"2.0","id":4,"method":"Echo","params":[true]})",
      R"({"jsonrpc":"2.0","id":5,"method":"Echo","params":[null]})",
      R"({"jsonrpc":"2.0","id":6,"method":"Echo","params":[[1]]})",
      R"({"jsonrpc":"2.0","id":7,"method":"Echo","params":{"a":1}})",
      R"({"jsonrpc":"2.0","id":8,"method":"Echo","params":"text"})",
      R"({"jsonrpc":"2.0","id":9,"method":"Echo","params":[]})",
      R"({"jsonrpc":"2.0","id":10,"method":"Echo"})",
      R"({"jsonrpc":"2.0","id":11,"method":"Count","params":[1,"2",true,null]})",
      R"({"jsonrpc":"2.0","id":12,"method":"Raise","params":["it broke"]})",
      R"({"jsonrpc":"2.0","id":13,"method":"Raise"})",
      R"({"jsonrpc":"2.0","id":14,"method":"echo"})",
      R"({"jsonrpc":"2.0","id":15,"method":"$lastFailure"})",
      R"({"jsonrpc":"2.0","id":16,"method":"Host","params":[1]})",
      R"({"jsonrpc":"2.0","method":"Host"})",
      R"({"jsonrpc":"2.0","id":17,"method":5})",
      R"({"jsonrpc":"2.0","id":18})",
      R"({"jsonrpc":"2.0 ","id":19,"method":"Echo"})",
      R"({"jsonrpc":2.0,"id":20,"method":"Echo"})",
      R"({"id":21,"method":"Echo"})",
      R"({"jsonrpc":"2.0","id":true,"method":"Echo"})",
      R"({"jsonrpc":"2.0","id":[1],"method":"Echo"})",
      R"({"jsonrpc":"2.0","id":{"a":1},"method":"Nothing"})",
      R"({"jsonrpc":"2.0","id":1.5,"method":"Echo"})",
      R"({"jsonrpc":"2.0","id":22,"method":"Raise","method":"Echo","params":["last wins"]})",
      R"({"jsonrpc":"2.0","id":23,"method":"Echo","method":5})",
      R"({"jsonrpc":"2.0","id":24,"id":"second","method":"Echo","params":[1],"params":[2,3]})",
      R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":25,"method":"Echo"})",
      R"({"jsonrpc":"2.0","id":26,"method":"Echo","extra":{"deep":[1,2]},"more":[null]})",
  };
  Session quick, full;
  for (const std::string& request : requests) {
    std::string twin = request;
    twin.insert(twin.find('{') + 1, R"("\u0078":0,)");
    ASSERT_FALSE(ScanPlainCall(twin)) << twin;
    quick.session.HandleLine(request);
    full.session.HandleLine(twin);
    EXPECT_EQ(quick.lines, full.lines) << request;
    quick.lines.clear();
    full.lines.clear();
  }
}

TEST(PlainCall, TakesTheCommonRequestWithItsArguments) {
  std::optional<PlainCall> call = ScanPlainCall(
      R"({"jsonrpc":"2.0","id":7,"method":"SignedData","params":["0123abcd","message 7",-3,false,null]})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, nlohmann::json(7));
  EXPECT_EQ(call->method, "SignedData");
  EXPECT_EQ(call->args, (std::vector<Variant>{Variant(u"0123abcd"), Variant(u"message 7"), Variant(std::int32_t{-3}),
                                              Variant(false), Variant()}));
  EXPECT_FALSE(call = ScanPlainCall(R"({"jsonrpc":"2.0","id":7,"method":"SignedData","params":["caf\u00e9"]})"));
  EXPECT_FALSE(call = ScanPlainCall(R"({"jsonrpc":"2.0","id":7,"method":"SignedData"} x)"));
}

}  // namespace
}  // namespace quor::host::rpc
