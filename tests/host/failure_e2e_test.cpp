// Why a call failed, as the built hosts tell it: $lastFailure in the script host and the
// exit and standard error of `quorapp call`, while the interface's own results stay as they were.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/script_conversation.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using nlohmann::json;
using test::ProcessResult;

std::string Request(int id, const std::string& method, const json& params = json::array()) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

class FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("XDG_RUNTIME_DIR", home.Root());
    ProcessResult made = Run({"store", "new-test-identity", "--cn", "Failure"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string listing = Run({"store", "list"}).out;
    certId = listing.substr(0, listing.find('\n'));
    ASSERT_EQ(certId.size(), 40u) << listing;
    input = home.Root() / "input";
    std::ofstream(input, std::ios::binary) << "signed text";
  }

  ProcessResult Run(std::vector<std::string> args, const std::string& stdinText = "") {
    args.insert(args.begin(), test::HostBinary());
    return test::RunProcess(args, stdinText);
  }

  // One script session: each request's answer, in order.
  std::vector<json> Script(const std::vector<std::string>& requests) {
    std::string text;
    for (const std::string& r : requests) text += r + "\n";
    ProcessResult r = Run({"script"}, text);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<json> answers;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (json j = json::parse(line); j.contains("id")) answers.push_back(j);
    return answers;
  }

  std::string Export() {
    auto out = Script({Request(1, "ExportUserCert", {certId})});
    return out.empty() ? "" : out[0]["result"].get<std::string>();
  }

  test::TempHome home;
  test::ScopedEnv env;
  std::string certId;
  std::filesystem::path input;
};

TEST_F(FailureTest, EachFailureResultIsExplainedByLastFailure) {
  const std::string cert = Export();
  ASSERT_FALSE(cert.empty());
  auto signed_ = Script(
      {Request(1, "SignedData", {certId, "text"}), Request(2, "signedDataXML", {certId, "<doc>hello world</doc>"})});
  ASSERT_EQ(signed_.size(), 2u);
  const std::string signature = signed_[0]["result"];
  std::string changedXml = signed_[1]["result"];
  ASSERT_NE(changedXml.find("hello world"), std::string::npos);
  changedXml.replace(changedXml.find("hello world"), 11, "hello there");

  // The page's data, which no sentence may repeat.
  const std::string data = "data-of-the-page-7f3a";
  struct Case {
    const char* name;
    std::string method;
    json params;
    std::string code;
  } cases[] = {
      {"unknown CertID", "SignedData", {"no-such-id", data}, "no-such-certificate"},
      {"unknown CertID, export", "ExportUserCert", {"no-such-id"}, "no-such-certificate"},
      {"unknown CertID, decrypt", "PriKeyDec", {"no-such-id", "AAAA"}, "no-such-certificate"},
      {"unknown CertID, batch", "SignUpdate", {"no-such-id"}, "no-such-certificate"},
      {"CertID over the limit", "SignedData", {std::string(300, 'a'), data}, "bad-input"},
      {"not a certificate", "ValidateCert", {"abc"}, "bad-input"},
      {"empty signature", "VerifySignedData", {cert, "text", ""}, "bad-input"},
      {"signature of other data", "VerifySignedData", {cert, data, signature}, "not-authenticated"},
      {"not a signed XML document", "verifySignedDataXML", {"<doc/>"}, "bad-input"},
      {"signed XML changed", "verifySignedDataXML", {changedXml}, "not-authenticated"},
      {"not Base64 to decrypt", "PriKeyDec", {certId, "*not base64*"}, "bad-input"},
      {"missing file", "SignedFile", {certId, (home.Root() / "missing").string()}, "file-unreadable"},
      {"folder as a file", "SignedFile", {certId, home.Root().string()}, "file-refused"},
      {"output is the input",
       "EncryptFile",
       {"MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1u", input.string(), input.string()},
       "file-refused"},
      {"unknown CertID, envelope", "PriKeyDec2", {"no-such-id", signature}, "no-such-certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Script({Request(1, c.method, c.params), Request(2, "$lastFailure")});
    ASSERT_EQ(out.size(), 2u);
    const json& result = out[0]["result"];
    EXPECT_TRUE(result == false || result == "") << out[0];
    const json& failure = out[1]["result"];
    ASSERT_TRUE(failure.is_object()) << out[1];
    EXPECT_EQ(failure["code"], c.code) << failure;
    EXPECT_EQ(failure["method"], c.method);
    EXPECT_FALSE(failure["message"].get<std::string>().empty());
    EXPECT_EQ(failure["message"].get<std::string>().find(data), std::string::npos);
  }
}

// A success leaves the earlier failure; the interface's own error answers do not move.
TEST_F(FailureTest, SuccessKeepsTheLastFailureAndTheInterfaceAnswersAsBefore) {
  auto before = Script({Request(1, "GetLastError"), Request(2, "GetLastErrorMsg", {0})});
  auto out = Script({
      Request(1, "$lastFailure"),
      Request(2, "SignedData", {"no-such-id", "text"}),
      Request(3, "SignedData", {certId, "text"}),
      Request(4, "GetUserList"),
      Request(5, "$lastFailure", json::array()),
      Request(6, "GetLastError"),
      Request(7, "GetLastErrorMsg", {0}),
      Request(8, "$lastFailure", {1}),
      Request(9, "$LASTFAILURE"),
  });
  ASSERT_EQ(out.size(), 9u);
  EXPECT_TRUE(out[0]["result"].is_null()) << out[0];
  EXPECT_FALSE(out[2]["result"].get<std::string>().empty());
  EXPECT_FALSE(out[3]["result"].get<std::string>().empty());
  EXPECT_EQ(out[4]["result"]["code"], "no-such-certificate");
  EXPECT_EQ(out[4]["result"]["method"], "SignedData");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(out[5]["result"], 1);
  EXPECT_EQ(out[5]["result"], before[0]["result"]);
  EXPECT_EQ(out[6]["result"], before[1]["result"]);
  EXPECT_EQ(out[7]["error"]["code"], -32602) << out[7];
  // Exactly its name: the interface's names ignore case, the host's method does not.
  EXPECT_EQ(out[8]["error"]["code"], -32601) << out[8];
}

TEST_F(FailureTest, LastFailureIsNoMemberOfTheTypeLibrary) {
  ProcessResult r = Run({"typelib"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("lastFailure"), std::string::npos);
}

// The README's table of codes is the list `quorapp failures` prints, row for row.
TEST_F(FailureTest, TheReadmeTableIsTheListOfCodes) {
  ProcessResult r = Run({"failures"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> printed, documented;
  for (const json& c : json::parse(r.out))
    printed.push_back("| `" + c["code"].get<std::string>() + "` | " + c["meaning"].get<std::string>() + " |");
  std::ifstream readme(QUORAPP_README);
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| Code | Meaning |") {
      inTable = true;
    } else if (inTable && line.starts_with("| `")) {
      documented.push_back(line);
    } else if (inTable && !line.starts_with("|---")) {
      break;
    }
  }
  EXPECT_EQ(documented, printed);
}

TEST_F(FailureTest, CallExitsOneWithTheReasonOfAFailureResult) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;  // all of standard error, or its start when it ends in "..."
  } cases[] = {
      {{"call", "SignedData", "nosuch", "hello"},
       1,
       "\n",
       "quorapp: SignedData failed: no-such-certificate: no certificate of the list has this CertID; GetUserList "
       "gives the CertIDs there are\n"},
      {{"call", "ValidateCert", "abc"}, 1, "false\n", "quorapp: ValidateCert failed: bad-input: ..."},
      {{"call", "GetFileEncSize", "-1"}, 1, "-1\n", "quorapp: GetFileEncSize failed: bad-input: ..."},
      {{"call", "SignedData", certId, "hello"}, 0, "", ""},
      {{"call", "GetLastError"}, 0, "1\n", ""},
      {{"call", "GetUserList"}, 0, "", ""},
      {{"call", "GB2312ToUTF8", ""}, 0, "\n", ""},
      {{"call", "GetFileEncCount"}, 0, "0\n", ""},
      {{"call", "test"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    // Only the reason: a module's own chatter may come before it.
    const std::string tail =
        r.err.substr(r.err.find("quorapp: ") == std::string::npos ? r.err.size() : r.err.rfind("quorapp: "));
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(tail.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(tail, c.err) << r.err;
    }
  }
}

// A batch fails on its own thread, after SignUpdate has answered true: the reason still
// reaches the control that started it.
TEST_F(FailureTest, ABatchThatFailsOnItsWorkerReachesLastFailure) {
  test::Conversation page(false);
  EXPECT_EQ(page.Ask(1, "AddFile", {input.string()})["result"], true);
  std::filesystem::remove(input);
  EXPECT_EQ(page.Ask(2, "SignUpdate", {certId})["result"], true);
  json failure;
  for (int id = 3; id < 300 && !failure.is_object(); ++id) {
    failure = page.Ask(id, "$lastFailure")["result"];
    if (!failure.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(failure.is_object());
  EXPECT_EQ(failure["code"], "file-unreadable") << failure;
  EXPECT_EQ(failure["method"], "SignUpdate");
  // Read once it is known: another batch that succeeds leaves it.
  std::ofstream(input, std::ios::binary) << "again";
  EXPECT_EQ(page.Ask(400, "AddFile", {input.string()})["result"], true);
  EXPECT_EQ(page.Ask(401, "SignUpdate", {certId})["result"], true);
  EXPECT_EQ(page.Ask(402, "$lastFailure")["result"]["method"], "SignUpdate");
}

}  // namespace
}  // namespace quor::host
