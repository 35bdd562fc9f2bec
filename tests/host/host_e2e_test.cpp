// The built quorapp binary, driven as a script or a shell would drive it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/run_process.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using nlohmann::json;
using test::ProcessResult;
using test::RunProcess;

class HostTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), test::HostBinary());
    return RunProcess(args, input);
  }
  // Runs a script session and returns its output lines parsed.
  std::vector<json> Script(const std::vector<std::string>& requests, std::vector<std::string> args = {}) {
    std::string input;
    for (const std::string& r : requests) input += r + "\n";
    args.insert(args.begin(), "script");
    ProcessResult r = Run(args, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<json> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }
  test::TempHome home;
};

TEST_F(HostTest, ScriptAnswersRequestsInOrder) {
  auto out = Script({
      R"({"jsonrpc":"2.0","id":1,"method":"GetCureSignMethod"})",
      R"({"jsonrpc":"2.0","id":"two","method":"signmethod","params":["RSA-X"]})",
      R"({"jsonrpc":"2.0","id":3,"method":"GetCureSignMethod","params":[]})",
      R"({"jsonrpc":"2.0","id":4,"method":"GetLastError"})",
      R"({"jsonrpc":"2.0","id":5,"method":"ValidateCert","params":["x"]})",
      R"({"jsonrpc":"2.0","method":"CtrlName","params":["no answer to a notification"]})",
      R"({"jsonrpc":"2.0","id":6,"method":"CtrlName"})",
      R"({"jsonrpc":"2.0","id":7,"method":"test"})",
      R"({"jsonrpc":"2.0","id":8,"method":"GetFileEncSize","params":["-1"]})",
  });
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], json::parse(R"({"jsonrpc":"2.0","id":1,"result":"RSA-SHA1"})"));
  EXPECT_EQ(out[1]["id"], "two");
  EXPECT_TRUE(out[1]["result"].is_null());
  EXPECT_EQ(out[2]["result"], "RSA-X");
  EXPECT_EQ(out[3]["result"], 1);
  EXPECT_EQ(out[4]["result"], false);
  EXPECT_EQ(out[5]["result"], "no answer to a notification");
  EXPECT_TRUE(out[6].contains("result") && out[6]["result"].is_null());
  EXPECT_EQ(out[7]["result"], -1);
}

TEST_F(HostTest, BadRequestsGetErrorsAndTheHostGoesOn) {
  struct Case {
    std::string line;
    int code;
    const char* message;
  } cases[] = {
      {"not json", -32700, "Parse error"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetLastError"} trailing)", -32700, "Parse error"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetLastError"}{})", -32700, "Parse error"},
      {"[1,2]", -32600, "a request is a JSON object"},
      {R"({"id":1,"method":"GetLastError"})", -32600, "jsonrpc"},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, "method"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"GetLastError"})", -32600, "id"},
      {R"({"jsonrpc":"2.0","id":1,"method":"NoSuchMethod"})", -32601, "NoSuchMethod"},
      {R"({"jsonrpc":"2.0","id":1,"method":"SignedData","params":["a"]})", -32602, "expected 2, got 1"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a","b"]})", -32602, "Type mismatch"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a",70000]})", -32602, "Overflow"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a",9999999999]})", -32602, "Overflow"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a",1.5]})", -32602, "whole number"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ValidateCert","params":[["x"]]})", -32602, "array"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ValidateCert","params":[{"x":1}]})", -32602, "object"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ValidateCert","params":{"Cert":"x"}})", -32602, "must be an array"},
      {R"({"jsonrpc":"2.0","id":1,"method":"width","params":[1,2]})", -32602, "Wrong number"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  lines.push_back(R"({"jsonrpc":"2.0","id":"last","method":"GetLastError"})");
  auto out = Script(lines);
  ASSERT_EQ(out.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(out[i]["error"]["code"], cases[i].code) << cases[i].line;
    EXPECT_NE(out[i]["error"]["message"].get<std::string>().find(cases[i].message), std::string::npos)
        << cases[i].line << " -> " << out[i]["error"]["message"];
  }
  EXPECT_EQ(out.back()["result"], 1);
}

TEST_F(HostTest, ChineseTextCrossesAsGbk) {
  auto out = Script({
      R"({"jsonrpc":"2.0","id":1,"method":"CtrlName","params":["签名控件"]})",
      R"({"jsonrpc":"2.0","id":2,"method":"CtrlName"})",
      R"({"jsonrpc":"2.0","id":3,"method":"CtrlName","params":["ok😀"]})",
      R"({"jsonrpc":"2.0","id":4,"method":"CtrlName"})",
      R"({"jsonrpc":"2.0","id":5,"method":"GetLastErrorMsg","params":[0]})",
      R"({"jsonrpc":"2.0","id":6,"method":"GB2312ToUTF8","params":["abc"]})",
  });
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[1]["result"], "签名控件");
  EXPECT_EQ(out[3]["result"], "ok?");  // not in GBK
  EXPECT_EQ(out[4]["result"], "未知错误");
  EXPECT_EQ(out[5]["result"], "abc");
}

TEST_F(HostTest, CodePageSettingChangesTheNarrowForm) {
  home.WriteSettings("CodePage = \"UTF-8\"\n");
  ProcessResult r = Run({"call", "GB2312ToUTF8", "中文"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "中文\n");  // UTF-8 narrow text is already UTF-8
}

TEST_F(HostTest, PropertiesLoadAndSave) {
  std::filesystem::path props = home.Root() / "props.json", saved = home.Root() / "saved.json";
  std::ofstream(props) << R"({"SignMethod":"中文方法","width":300})";
  auto out = Script({R"({"jsonrpc":"2.0","id":1,"method":"GetCureSignMethod"})",
                     R"({"jsonrpc":"2.0","id":2,"method":"height","params":[41]})"},
                    {"--props", props.string(), "--save-props", saved.string()});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["result"], "中文方法");
  std::ifstream in(saved);
  json j = json::parse(in);
  EXPECT_EQ(j["width"], 300);
  EXPECT_EQ(j["height"], 41);
  EXPECT_EQ(j["SignMethod"], "中文方法");
  EXPECT_EQ(j["EncryptMethod"], "T-DES");
}

TEST_F(HostTest, BadPropertyBagsStopTheHostWithAReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"{not json", "not JSON"},
      {"[1]", "must be a JSON object"},
      {R"({"width":"wide"})", "\"width\" must be a short"},
      {R"({"Colour":"red"})", "unknown property \"Colour\""},
      {R"({"width":[1]})", "property \"width\""},
  };
  for (const auto& [text, reason] : cases) {
    std::filesystem::path props = home.Root() / "bad.json";
    std::ofstream(props, std::ios::trunc) << text;
    ProcessResult r = Run({"script", "--props", props.string()}, "{}\n");
    EXPECT_NE(r.exitCode, 0) << text;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(reason), std::string::npos) << text << " -> " << r.err;
  }
}

TEST_F(HostTest, CallPrintsTheResultAlone) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;  // part of standard error
  } cases[] = {
      {{"call", "GetLastError"}, 0, "1\n", ""},
      {{"call", "ValidateCert", "abc"}, 0, "false\n", ""},
      {{"call", "GetFileEncSize", "-1"}, 0, "-1\n", ""},
      {{"call", "GetCureEncryptMethod"}, 0, "T-DES\n", ""},
      {{"call", "test"}, 0, "", ""},
      {{"call", "getlasterrormsg", "5"}, 0, "未知错误\n", ""},
      {{"call", "Nope"}, 1, "", "Unknown name"},
      {{"call", "GetUserInfo", "x"}, 1, "", "expected 2, got 1"},
      {{"call", "GetUserInfo", "x", "y"}, 1, "", "Type mismatch"},
      {{"call"}, 2, "", "usage"},
      {{"frobnicate"}, 2, "", "unknown command"},
      {{"script", "--bogus"}, 2, "", "unexpected argument"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(HostTest, EveryCommandHasHelp) {
  for (const char* command : {"script", "call", "typelib", "store"}) {
    ProcessResult r = Run({command, "--help"});
    EXPECT_EQ(r.exitCode, 0) << command << r.err;
    EXPECT_NE(r.out.find("usage: quorapp"), std::string::npos) << command;
  }
  EXPECT_EQ(Run({"--help"}).exitCode, 0);
}

TEST_F(HostTest, TypelibIsOneJsonObject) {
  ProcessResult r = Run({"typelib"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json lib = json::parse(r.out);
  EXPECT_EQ(lib["name"], "QUORAPPCTRLLib");
  EXPECT_EQ(lib["version"], "1.0");
  EXPECT_EQ(lib["lcid"], 0x0409);
  EXPECT_EQ(lib["helpstring"], "QuorAppCtrl ActiveX Control module");
  EXPECT_EQ(lib["helpfile"], "QuorAppCtrl.hlp");
  ASSERT_EQ(lib["types"].size(), 3u);
  const json& dispatch = lib["types"][0];
  EXPECT_EQ(dispatch["kind"], "dispinterface");
  EXPECT_EQ(dispatch["hidden"], true);
  EXPECT_EQ(dispatch["members"].size(), 56u);
  json secert;
  for (const json& m : dispatch["members"])
    if (m["name"] == "SecertSegment") secert = m;
  EXPECT_EQ(secert, json::parse(R"({"dispid":26,"name":"SecertSegment","kind":"method","result":"text",
      "params":[{"name":"Secert","type":"text"},{"name":"m","type":"short"},{"name":"n","type":"short"},
                {"name":"k","type":"short"}]})"));
  EXPECT_EQ(lib["types"][1]["members"][2]["name"], "OnUSBKeyChange");
  EXPECT_EQ(lib["types"][1]["members"][2]["kind"], "event");
  EXPECT_EQ(lib["types"][2]["kind"], "coclass");
  EXPECT_EQ(lib["types"][2]["default"], "_DQuorAppCtrl");
  EXPECT_EQ(lib["types"][2]["source"], "_DQuorAppCtrlEvents");
}

TEST_F(HostTest, MalformedSettingsStopEverything) {
  home.WriteSettings("CodePage = \"GBK\"\nCodePage = \n");
  for (std::vector<std::string> args : {std::vector<std::string>{"call", "GetLastError"}, {"typelib"}, {"script"}}) {
    ProcessResult r = Run(args, "{}\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(home.ConfigFile().string() + ":2"), std::string::npos) << r.err;
  }
}

// The user list is built when the control is created, so a page that never asked for
// it can still sign by CertID.
TEST_F(HostTest, CertIdMethodsWorkBeforeGetUserList) {
  ProcessResult made = Run({"store", "new-test-identity", "--cn", "张三"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::string listing = Run({"store", "list"}).out;
  std::string certId = listing.substr(0, listing.find('\n'));
  ASSERT_EQ(certId.size(), 40u) << listing;

  auto out = Script({
      R"({"jsonrpc":"2.0","id":1,"method":"SignedData","params":[")" + certId + R"(","签名的数据"]})",
      R"({"jsonrpc":"2.0","id":2,"method":"ExportUserCert","params":[")" + certId + R"("]})",
      R"({"jsonrpc":"2.0","id":3,"method":"GetUserList"})",
  });
  ASSERT_EQ(out.size(), 3u);
  std::string signature = out[0]["result"], cert = out[1]["result"];
  EXPECT_FALSE(signature.empty());
  EXPECT_EQ(out[2]["result"], "张三||" + certId + "&&&");

  auto verified = Script({
      R"({"jsonrpc":"2.0","id":1,"method":"VerifySignedData","params":[")" + cert + R"(","签名的数据",")" + signature +
          R"("]})",
      R"({"jsonrpc":"2.0","id":2,"method":"VerifySignedData","params":[")" + cert + R"(","other",")" + signature +
          R"("]})",
  });
  ASSERT_EQ(verified.size(), 2u);
  EXPECT_EQ(verified[0]["result"], true);
  EXPECT_EQ(verified[1]["result"], false);
}

TEST_F(HostTest, OverlongLinesAreRejectedWithoutStoppingTheHost) {
  std::string huge =
      R"({"jsonrpc":"2.0","id":1,"method":"AddString","params":[")" + std::string(17 << 20, 'a') + "\"]}";
  auto out = Script({huge, R"({"jsonrpc":"2.0","id":2,"method":"GetLastError"})"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["error"]["code"], -32600);
  EXPECT_EQ(out[1]["result"], 1);
}

}  // namespace
}  // namespace quor::host
