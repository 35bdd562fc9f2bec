// The session's last line of defence: whatever a call throws becomes an answer.
#include "host/rpc/rpc_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "control/shared_state.h"
#include "host/common/host_support.h"
#include "host/rpc/control_client.h"
#include "platform/devices/device_notify.h"
#include "platform/os/window.h"
#include "support/stand_in_control.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using namespace quor::platform;
using nlohmann::json;

// A control whose members fail the ways a real one only does under memory pressure or a
// fault: "Starve" throws bad_alloc, "Break" a runtime_error; "Count" answers how many
// arguments it was given.
test::StandInControl ThrowingControl() {
  return test::StandInControl({
      {u"Starve", [](std::span<const Variant>, Variant*, DispError*) -> HRESULT { throw std::bad_alloc(); }},
      {u"Break",
       [](std::span<const Variant>, Variant*, DispError*) -> HRESULT {
         throw std::runtime_error("the disk caught fire");
       }},
      {u"Count", test::StandInControl::CountsItsArguments()},
  });
}

class RpcSessionTest : public ::testing::Test {
 protected:
  test::StandInControl control = ThrowingControl();
  std::vector<json> out;
  bool failWrites = false;
  rpc::RpcSession session{control, [this](const std::string& line) {
                            if (failWrites) throw std::bad_alloc();
                            out.push_back(json::parse(line));
                          }};
};

TEST_F(RpcSessionTest, WhatACallThrowsBecomesAnInternalError) {
  session.HandleLine(R"({"jsonrpc":"2.0","id":7,"method":"Starve"})");
  session.HandleLine(R"({"jsonrpc":"2.0","id":"b","method":"Break","params":[1]})");
  session.HandleLine(R"({"jsonrpc":"2.0","method":"Starve"})");  // a notification: no answer
  session.HandleLine(R"({"jsonrpc":"2.0","id":8,"method":"Count","params":["a",2]})");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["id"], 7);
  EXPECT_EQ(out[0]["error"]["code"], rpc::kInternalError);
  EXPECT_NE(out[0]["error"]["message"].get<std::string>().find("out of memory"), std::string::npos) << out[0];
  EXPECT_EQ(out[1]["id"], "b");
  EXPECT_NE(out[1]["error"]["message"].get<std::string>().find("the disk caught fire"), std::string::npos) << out[1];
  EXPECT_EQ(out[2]["result"], 2);
}

// Names are looked up once and then remembered: each spelling must still reach its own
// member, and a name the control lacks must stay unknown however often it comes.
TEST_F(RpcSessionTest, RepeatedNamesKeepReachingTheirOwnMembers) {
  for (int round = 0; round < 3; ++round) {
    session.HandleLine(R"({"jsonrpc":"2.0","id":1,"method":"Count","params":[1,2]})");
    session.HandleLine(R"({"jsonrpc":"2.0","id":2,"method":"Break"})");
    session.HandleLine(R"({"jsonrpc":"2.0","id":3,"method":"count"})");
  }
  ASSERT_EQ(out.size(), 9u);
  for (std::size_t i = 0; i < out.size(); i += 3) {
    EXPECT_EQ(out[i]["result"], 2) << out[i];
    EXPECT_EQ(out[i + 1]["error"]["code"], rpc::kInternalError) << out[i + 1];
    EXPECT_EQ(out[i + 2]["error"]["code"], rpc::kMethodNotFound) << out[i + 2];
  }
}

TEST_F(RpcSessionTest, AnAnswerThatCannotBeWrittenIsDroppedNotThrown) {
  failWrites = true;
  EXPECT_NO_THROW(session.HandleLine(R"({"jsonrpc":"2.0","id":1,"method":"Starve"})"));
  EXPECT_NO_THROW(session.HandleLine("not json"));
  failWrites = false;
  session.HandleLine(R"({"jsonrpc":"2.0","id":2,"method":"Count"})");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["result"], 0);
}

// A host method gets its own calls, with their id and params, before the control is asked;
// one without an id is refused, as its answer would have nothing to go with.
TEST_F(RpcSessionTest, AHostMethodTakesItsCallsWithTheirIdAndParams) {
  std::vector<std::pair<json, json>> calls;
  session.AddHostMethod("host.pick", [&](const json& id, const json& params) { calls.emplace_back(id, params); });
  session.HandleLine(R"({"jsonrpc":"2.0","id":"p","method":"host.pick","params":{"save":true}})");
  session.HandleLine(R"({"jsonrpc":"2.0","id":3,"method":"host.pick"})");
  session.HandleLine(R"({"jsonrpc":"2.0","method":"host.pick"})");
  session.HandleLine(R"({"jsonrpc":"2.0","id":null,"method":"host.pick"})");
  session.HandleLine(R"({"jsonrpc":"2.0","id":4,"method":"HOST.PICK"})");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "p");
  EXPECT_EQ(calls[0].second, json({{"save", true}}));
  EXPECT_EQ(calls[1].first, 3);
  EXPECT_TRUE(calls[1].second.is_null());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["error"]["code"], rpc::kInvalidRequest) << out[0];
  EXPECT_EQ(out[1]["error"]["code"], rpc::kInvalidRequest) << out[1];
  // Matched exactly: another spelling is the control's, which has no such member.
  EXPECT_EQ(out[2]["error"]["code"], rpc::kMethodNotFound) << out[2];
}

// The report names only members of the control, never another text of the line, and says
// how the last line written for it went.
TEST_F(RpcSessionTest, EachLineIsReportedByTheMemberItCalledAndHowItWasAnswered) {
  session.AddHostMethod("host.pick", [](const json&, const json&) {});
  std::vector<std::pair<std::string, std::string>> reports;
  session.ReportCalls(
      [&](const std::string& method, const std::string& outcome) { reports.emplace_back(method, outcome); });
  const struct {
    const char* name;
    const char* line;
    const char* method;
    const char* outcome;
  } cases[] = {
      {"a member's answer", R"({"jsonrpc":"2.0","id":1,"method":"Count"})", "Count", "ok"},
      {"a member that throws", R"({"jsonrpc":"2.0","id":2,"method":"Starve"})", "Starve", "error -32603"},
      {"a member called as a notification", R"({"jsonrpc":"2.0","method":"Count"})", "Count", "no answer"},
      {"bad params of a member", R"({"jsonrpc":"2.0","id":3,"method":"Count","params":{}})", "Count", "error -32602"},
      {"a member with a bad id", R"({"jsonrpc":"2.0","id":[3],"method":"Count"})", "Count", "error -32600"},
      {"a member without the version", R"({"id":4,"method":"Count"})", "Count", "error -32600"},
      {"a name the control lacks", R"({"jsonrpc":"2.0","id":5,"method":"secret"})", "(no such method)", "error -32601"},
      {"a method that is no text", R"({"jsonrpc":"2.0","id":6,"method":7})", "(no such method)", "error -32600"},
      {"no method", R"({"jsonrpc":"2.0","id":8})", "(no such method)", "error -32600"},
      {"a host method, which answers by itself", R"({"jsonrpc":"2.0","id":9,"method":"host.pick"})", "(no such method)",
       "no answer"},
      {"a host method without an id", R"({"jsonrpc":"2.0","method":"host.pick"})", "(no such method)", "error -32600"},
      {"no JSON", "secret", "(not a request)", "error -32700"},
      {"a JSON array", R"(["Count"])", "(not a request)", "error -32600"},
      {"a blank line", " \t", "(not a request)", "no answer"},
  };
  for (const auto& c : cases) {
    reports.clear();
    session.HandleLine(c.line);
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].first, c.method) << c.name;
    EXPECT_EQ(reports[0].second, c.outcome) << c.name;
  }
}

// A real control's popup, while a device scan runs, reaches the client as notifications of
// its own, apart from the event that the scan's change fires.
TEST(RpcSessionPopupTest, AScansPopupReachesTheClientAsPopupNotifications) {
  test::TempHome home;
  SetDeviceEventSourceForTests(DeviceEventSource::InjectedOnly);
  std::string why;
  rpc::ControlPtr control = rpc::CreateControl(&why);
  ASSERT_TRUE(control) << why;
  MessageLoop loop;
  ASSERT_EQ(control->InitNew(), S_OK);
  ASSERT_EQ(control->CreateControlWindow(loop), S_OK);
  std::vector<json> out;
  rpc::RpcSession session(*control, [&](const std::string& line) { out.push_back(json::parse(line)); });
  std::uint32_t cookie = 0;
  control->Advise(&session, &cookie);

  // The empty store's list differs from this, so the scan's first pass sees a change.
  control::SetLastUserList("stale");
  DeliverDeviceEvent(DBT_DEVICEARRIVAL);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((out.empty() || out.back().value("params", json::object()).value("visible", true)) &&
         std::chrono::steady_clock::now() < end)
    loop.RunFor(std::chrono::milliseconds(10));
  FinishPendingWork(loop, *control);
  control->Unadvise(cookie);
  SetDeviceEventSourceForTests(DeviceEventSource::Udev);

  auto popup = [](const char* text, int position, bool visible) {
    return json{{"jsonrpc", "2.0"},
                {"method", "popup"},
                {"params", {{"text", text}, {"position", position}, {"visible", visible}}}};
  };
  const char* scanText = "有新的智能卡插入，正在解析证书...";
  std::vector<json> expected = {popup("有智能卡插入", 0, true),
                                popup(scanText, 0, true),
                                popup(scanText, 10, true),
                                popup(scanText, 20, true),
                                {{"jsonrpc", "2.0"}, {"method", "OnUSBKeyChange"}},
                                popup(scanText, 20, false)};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace quor::host
