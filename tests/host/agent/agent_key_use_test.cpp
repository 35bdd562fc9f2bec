// ConfirmKeyUse through the built hosts: a page's signature asks the person, naming the
// page's origin, and a refusal gives the failure result; the script host's caller is the
// user's own program and is never asked.
#include <gtest/gtest.h>

#include <fstream>

#include "host/agent/agent_client.h"
#include "support/pinentry_log.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using nlohmann::json;
using test::Request;

class AgentKeyUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("XDG_RUNTIME_DIR", home.Root());
    env.Set("FAKE_PINENTRY_LOG", (home.Root() / "pinentry.log").string());
    home.WriteSettings("PinEntryProgram = \"" QUORAPP_FAKE_PINENTRY "\"\nConfirmKeyUse = \"software\"\n");
    test::ProcessResult made =
        test::RunProcess({test::HostBinary(), "store", "new-test-identity", "--cn", "Key Use"}, "");
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  std::vector<std::string> Questions() const { return test::ConfirmQuestions(home.Root() / "pinentry.log"); }

  test::TempHome home;
  test::ScopedEnv env;
};

TEST_F(AgentKeyUseTest, APagesSignatureAsksAndTheScriptHostsDoesNot) {
  // The pinentry's answer is the agent's environment at its start: one agent per answer.
  std::string certId;
  auto signThroughAPage = [&](const std::string& text, std::string* origin) {
    test::AgentProcess agent;
    EXPECT_NE(agent.Port(), 0) << agent.Stderr();
    *origin = "http://127.0.0.1:" + std::to_string(agent.Port());
    test::Page page(agent.Port());
    EXPECT_EQ(page.Open(*origin), 101);
    std::string list = page.Call(Request(1, "GetUserList"))["result"];
    certId = list.find("||") == std::string::npos ? "" : list.substr(list.find("||") + 2, 40);
    std::string value = page.Call(Request(2, "SignedData", {certId, text}))["result"];
    page.Close();
    EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
    return value;
  };
  std::string origin;
  EXPECT_NE(signThroughAPage("pay 100", &origin), "");
  auto questions = Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("The page " + origin + " asks to sign a text"), std::string::npos) << questions[0];
  EXPECT_NE(questions[0].find("%0Apay 100"), std::string::npos) << questions[0];

  env.Set("FAKE_PINENTRY_ANSWER", "cancel");
  EXPECT_EQ(signThroughAPage("pay 200", &origin), "");
  EXPECT_EQ(Questions().size(), 2u);

  const std::string request =
      json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "SignedData"}, {"params", {certId, "from a script"}}}.dump();
  test::ProcessResult script = test::RunProcess(
      {test::HostBinary(), "script"}, "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"GetUserList\"}\n" + request + "\n");
  ASSERT_EQ(script.exitCode, 0) << script.err;
  EXPECT_NE(script.out.find("\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\""), std::string::npos) << script.out;
  EXPECT_EQ(script.out.find("\"result\":\"\""), std::string::npos)
      << "the script host's signature failed: " << script.out;
  EXPECT_EQ(Questions().size(), 2u) << "the script host asked";
}

}  // namespace
}  // namespace quor::host
