// The built quorapp binary, driven as a script or a shell would drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/pem_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/script_conversation.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using nlohmann::json;
using test::ProcessResult;
using test::RunProcess;

// `depth` levels of `open` around `inner`, closed again: what a page can send to exhaust a
// recursive parser, copy or dump.
std::string Nest(const std::string& open, const std::string& close, std::size_t depth, const std::string& inner = "") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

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
    int code;  // 0: answered with a result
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
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a",123456789012345678901234567890]})", -32602,
       "Overflow: the number 1.2345678901234568e+29 does not fit"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a",-1e10]})", -32602, "Overflow"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a",2.0]})", -32602, "fraction or an exponent"},
      // Numbers beyond a double's range, wherever they stand.
      {"1e400", -32700, "number overflow parsing '1e400'"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetLastError","x":1e400})", -32700, "number overflow"},
      {R"({"jsonrpc":"2.0","id":-1e999,"method":"GetLastError"})", -32700, "number overflow"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetUserInfo","params":["a",1e400]})", -32700, "number overflow"},
      // Nesting far deeper than any stack would survive, were it followed recursively.
      {R"({"jsonrpc":"2.0","id":)" + Nest("[", "]", 100000) + R"(,"method":"GetLastError"})", -32600, "\"id\""},
      {R"({"jsonrpc":"2.0","id":)" + Nest("{\"a\":", "}", 100000, "1") + R"(,"method":"GetLastError"})", -32600,
       "\"id\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ValidateCert","params":)" + Nest("[", "]", 100000) + "}", -32602, "array"},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetLastError","x":)" + Nest("[", "]", 100000) + "}", 0, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":)" + Nest("[", "]", 100000) + "}", -32600, "method"},
      {Nest("[", "]", 100000), -32600, "a request is a JSON object"},
      {Nest("[", "", 100000), -32700, "Parse error"},
      // A parse error quotes only the start of a long token.
      {R"({"jsonrpc":"2.0","id":1,"method":"CtrlName","params":[")" + std::string(1 << 20, 'a') + "\x01\"]}", -32700,
       "control character"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  lines.push_back(R"({"jsonrpc":"2.0","id":"last","method":"GetLastError"})");
  auto out = Script(lines);
  ASSERT_EQ(out.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string line = cases[i].line.substr(0, 100);
    if (cases[i].code == 0) {
      EXPECT_EQ(out[i]["result"], 1) << line;
      continue;
    }
    EXPECT_EQ(out[i]["error"]["code"], cases[i].code) << line;
    EXPECT_NE(out[i]["error"]["message"].get<std::string>().find(cases[i].message), std::string::npos)
        << line << " -> " << out[i]["error"]["message"];
    EXPECT_LT(out[i].dump().size(), 1000u) << line;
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
      {R"({"SignMethod":null})", "property \"SignMethod\": null is not a value"},
      {R"({"width":1e400})", "number overflow"},
      {R"({"width":123456789012345678901234567890})", "Overflow"},
      {R"({"width":)" + Nest("[", "]", 30000) + "}", "property \"width\""},
  };
  for (const auto& [text, reason] : cases) {
    std::filesystem::path props = home.Root() / "bad.json";
    std::ofstream(props, std::ios::trunc) << text;
    ProcessResult r = Run({"script", "--props", props.string()}, "{}\n");
    EXPECT_EQ(r.exitCode, 2) << text.substr(0, 100);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(reason), std::string::npos) << text.substr(0, 100) << " -> " << r.err;
  }
}

// Only a regular file of sane size is read: a FIFO would wait for a writer for ever and a
// device would be read until memory ran out.
TEST_F(HostTest, PropsMustBeASmallRegularFile) {
  std::filesystem::path fifo = home.Root() / "fifo.json", big = home.Root() / "big.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(big) << R"({"SignMethod":")" << std::string(1 << 20, 'a') << R"("})";
  const std::pair<std::string, std::string> cases[] = {
      {fifo.string(), "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {"/dev/urandom", "is not a regular file"},
      {home.Root().string(), "is not a regular file"},
      {(home.Root() / "missing.json").string(), "does not exist"},
      {big.string(), "is larger than"},
  };
  for (const auto& [path, reason] : cases) {
    ProcessResult r = Run({"script", "--props", path}, R"({"jsonrpc":"2.0","id":1,"method":"GetLastError"})"
                                                       "\n");
    EXPECT_EQ(r.exitCode, 2) << path;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(path + ": " + reason), std::string::npos) << r.err;
  }
}

TEST_F(HostTest, PropertiesAreSavedAfterBadLines) {
  std::filesystem::path saved = home.Root() / "saved.json";
  auto out = Script({R"({"jsonrpc":"2.0","id":1,"method":"width","x":1e400})",
                     R"({"jsonrpc":"2.0","id":)" + Nest("[", "]", 100000) + R"(,"method":"width"})",
                     R"({"jsonrpc":"2.0","id":3,"method":"height","params":[77]})", "{"},
                    {"--save-props", saved.string()});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[2]["result"].is_null()) << out[2];
  std::ifstream in(saved);
  ASSERT_TRUE(in) << saved;
  EXPECT_EQ(json::parse(in)["height"], 77);
}

TEST_F(HostTest, AClosedOutputNeitherKillsTheHostNorLosesTheProperties) {
  std::filesystem::path saved = home.Root() / "saved.json";
  std::string input;
  for (int i = 0; i < 2000; ++i)
    input += R"({"jsonrpc":"2.0","id":1,"method":"GetLastErrorMsg","params":[0]})"
             "\n";
  input += R"({"jsonrpc":"2.0","id":2,"method":"height","params":[77]})"
           "\n";
  // `true` leaves at once, so the host's answers meet a pipe nobody reads.
  ProcessResult r = RunProcess(
      {"/bin/sh", "-c", "\"$0\" script --save-props \"$1\" | true; exit 0", test::HostBinary(), saved.string()}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(saved);
  ASSERT_TRUE(in) << "the host was stopped before it saved: " << r.err;
  EXPECT_EQ(json::parse(in)["height"], 77);
}

TEST_F(HostTest, AnUnknownNameIsQuotedShort) {
  auto out = Script({R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(100000, 'x') + R"(","params":[1]})"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["error"]["code"], -32601);
  EXPECT_LT(out[0]["error"]["message"].get<std::string>().size(), 200u) << out[0];
}

TEST_F(HostTest, CallPrintsTheResultAlone) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;  // part of standard error
  } cases[] = {
      {{"call", "GetLastError"}, 0, "1\n", ""},
      {{"call", "ValidateCert", "abc"}, 1, "false\n", "ValidateCert failed: bad-input"},
      {{"call", "GetFileEncSize", "-1"}, 1, "-1\n", "GetFileEncSize failed: bad-input"},
      {{"call", "GetCureEncryptMethod"}, 0, "T-DES\n", ""},
      {{"call", "test"}, 0, "", ""},
      {{"call", "getlasterrormsg", "5"}, 0, "未知错误\n", ""},
      {{"call", "Nope"}, 1, "", "Unknown name"},
      {{"call", "GetUserInfo", "x"}, 1, "", "expected 2, got 1"},
      {{"call", "GetUserInfo", "x", "y"}, 1, "", "Type mismatch"},
      {{"call", "GetUserInfo", "x", "123456789012345678901234567890"}, 1, "", "Overflow"},
      {{"call", "GetUserInfo", "x", "1e400"}, 1, "", "Type mismatch"},
      {{"call", "CtrlName", "\xff\xfe"}, 0, "", ""},
      {{"call", "\xff"}, 1, "", "Unknown name"},
      {{"call", std::string(100000, 'a')}, 1, "", "Unknown name"},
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

// Each command's help is its own, so each name reaches the command it names.
TEST_F(HostTest, EveryCommandHasHelp) {
  for (const std::string command : {"script", "call", "typelib", "failures", "register", "unregister", "store", "token",
                                    "agent", "origins", "status"}) {
    ProcessResult r = Run({command, "--help"});
    EXPECT_EQ(r.exitCode, 0) << command << r.err;
    const std::string firstLine = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ((firstLine + " ").rfind("usage: quorapp " + command + " ", 0), 0u) << command << ": " << r.out;
  }
  EXPECT_EQ(Run({"--help"}).exitCode, 0);
}

// The usage text in full: each command's summary in one column, below its name where the name
// and arguments reach it. Asked for, it goes to standard output; without a command, to
// standard error with the exit code 2.
TEST_F(HostTest, TheUsageListsEveryCommand) {
  const std::string usage =
      "usage: quorapp COMMAND [ARGS]\n"
      "\n"
      "commands:\n"
      "  script [--props FILE.json] [--save-props FILE.json]\n"
      "                     one control, JSON-RPC 2.0 on standard input and output, one object a line\n"
      "  call METHOD [ARG...]\n"
      "                     one call; prints the result alone on standard output\n"
      "  typelib            the control's type library as JSON\n"
      "  failures           the codes that say why a call failed, as JSON\n"
      "  register [--system] [MODULE]\n"
      "                     registers the control module, so that hosts can create the control;\n"
      "                     --system for every user of the computer\n"
      "  unregister [--system] [MODULE]\n"
      "                     removes the module's registration\n"
      "  store ...          the personal certificate store (quorapp store --help)\n"
      "  token list         the USB keys and smart cards of the PKCS#11 modules, and their\n"
      "                     certificates (quorapp token --help)\n"
      "  agent [--port N]   the browser agent: web pages on this computer drive controls over\n"
      "                     WebSocket at ws://127.0.0.1:N/rpc (quorapp agent --help)\n"
      "  origins ...        the page origins approved for the agent (quorapp origins --help)\n"
      "  status [--port N]  what is in force: the agent, the registration, the settings, the\n"
      "                     approved origins, the tokens\n"
      "\n"
      "Every command takes --help; quorapp --version prints the version.\n"
      "Settings: $QUORAPP_CONFIG, else $XDG_CONFIG_HOME/quorapp/quorapp.toml; data: $QUORAPP_HOME,\n"
      "else $XDG_DATA_HOME/quorapp; registry: $XDG_CONFIG_HOME/quorapp/registry.json, then the\n"
      "machine's, /var/lib/quorapp/registry.json.\n";
  ProcessResult asked = Run({"--help"});
  EXPECT_EQ(asked.exitCode, 0);
  EXPECT_EQ(asked.out, usage);
  ProcessResult bare = Run({});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, usage);
}

// A certificate in PEM with the headers of an encrypted block: OpenSSL's default callback
// would ask for its pass phrase on the terminal, or read it from standard input (the
// requests that follow) where there is none. It is answered at once, and so is what follows.
TEST_F(HostTest, AnEncryptedPemNeverAsksForAPassPhrase) {
  home.WriteSettings("CertViewerProgram = \"/bin/true\"\n");
  const std::string pem = test::OpensslCertificatePem();
  ASSERT_FALSE(pem.empty());
  const std::string input =
      json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ShowCert"}, {"params", {test::WithEncryptionHeaders(pem)}}}
          .dump() +
      "\n" + R"({"jsonrpc":"2.0","id":2,"method":"GetCureSignMethod"})" + "\n" +
      R"({"jsonrpc":"2.0","id":3,"method":"GetLastError"})" + "\n";
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal nobody types on" : "without a terminal");
    std::vector<std::string> args{test::HostBinary(), "script"};
    if (terminal) args.insert(args.begin(), QUORAPP_WITH_TERMINAL);
    ProcessResult r = RunProcess(args, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<json> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    ASSERT_EQ(out.size(), 3u) << r.out << r.err;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i]["id"], i + 1);
    EXPECT_TRUE(out[0].contains("result")) << out[0];
    EXPECT_EQ(out[1]["result"], "RSA-SHA1");
  }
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
  EXPECT_EQ(lib["types"][2]["canCreate"], true);
  EXPECT_EQ(lib["types"][2]["control"], true);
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

// Runs the host with standard input and output on files, so that neither is in this
// process when it forks; returns the exit code and the host's peak resident size.
std::pair<int, long> RunScriptOnFiles(const std::filesystem::path& in, const std::filesystem::path& out) {
  pid_t pid = fork();
  if (pid == 0) {
    int inFd = open(in.c_str(), O_RDONLY), outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0) _exit(126);
    std::string binary = test::HostBinary();
    execl(binary.c_str(), binary.c_str(), "script", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// A page may send faster than the control answers; the lines it is ahead by wait in the
// pipe or file, not in the host's memory, which stays below the size of the input.
TEST_F(HostTest, LongLinesWaitInTheirInputNotInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory back, so the host's resident size says nothing here";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with every byte touched, so the host's resident size says "
                  "nothing here";
#endif
  constexpr std::size_t kLines = 24, kLineBytes = 8 << 20;
  std::filesystem::path in = home.Root() / "in.jsonl", out = home.Root() / "out.jsonl";
  {
    std::ofstream input(in, std::ios::binary);
    const std::string text(kLineBytes, 'a');
    for (std::size_t i = 0; i < kLines; ++i)
      input << R"({"jsonrpc":"2.0","id":)" << i << R"(,"method":"NoSuchMethod","params":[")" << text << "\"]}\n";
  }
  auto [exitCode, peakKiB] = RunScriptOnFiles(in, out);
  ASSERT_EQ(exitCode, 0);
  std::ifstream answers(out);
  std::size_t count = 0;
  for (std::string line; std::getline(answers, line); ++count) EXPECT_EQ(json::parse(line)["error"]["code"], -32601);
  EXPECT_EQ(count, kLines);
  EXPECT_LT(static_cast<std::uintmax_t>(peakKiB) * 1024, std::filesystem::file_size(in)) << peakKiB << " KiB";
}

// The host waits for each line however long the page thinks, and for the rest of a line
// that comes in parts; only the end of its input ends it.
TEST_F(HostTest, APageThatWaitsForEachAnswerIsServedToTheEnd) {
  for (bool nonBlockingInput : {false, true}) {
    SCOPED_TRACE(nonBlockingInput ? "input left non-blocking" : "blocking input");
    test::Conversation page(nonBlockingInput);
    ASSERT_TRUE(page.Started());
    for (int id = 1; id <= 3; ++id) {
      ASSERT_TRUE(page.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id)));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_TRUE(page.Send(R"(,"method":"GetLastError"})"
                            "\n"));
      std::string answer = page.Answer();
      ASSERT_FALSE(answer.empty()) << "no answer to request " << id;
      EXPECT_EQ(json::parse(answer), json::parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":1})"));
    }
    page.EndInput();
    EXPECT_EQ(page.Answer(), "");
    ASSERT_TRUE(page.Exited(30000));
    EXPECT_EQ(page.ExitCode(), 0);
  }
}

TEST_F(HostTest, OverlongLinesAreRejectedWithoutStoppingTheHost) {
  std::string huge =
      R"({"jsonrpc":"2.0","id":1,"method":"AddString","params":[")" + std::string(17 << 20, 'a') + "\"]}";
  auto out = Script({huge, R"({"jsonrpc":"2.0","id":2,"method":"GetLastError"})"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["error"]["code"], -32600);
  EXPECT_EQ(out[1]["result"], 1);
}

namespace batches {

std::string Request(int id, const std::string& method, const json& params = json::array()) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

class HostBatchTest : public HostTest {
 protected:
  void SetUp() override {
    // Encrypted outputs go to this test's own folder.
    env.Set("XDG_RUNTIME_DIR", home.Root());
    ProcessResult made = Run({"store", "new-test-identity", "--cn", "Batch"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string listing = Run({"store", "list"}).out;
    certId = listing.substr(0, listing.find('\n'));
    ASSERT_EQ(certId.size(), 40u) << listing;
    input = home.Root() / "input";
    std::ofstream(input, std::ios::binary) << std::string(4 << 20, 'q');
  }

  test::ScopedEnv env;
  std::string certId;
  std::filesystem::path input;
};

// Input that ends right after starting batches still gets their end: the host finishes
// them, and their events, before it exits.
TEST_F(HostBatchTest, BatchesStartedAtTheEndOfInputFinishBeforeTheHostExits) {
  auto out =
      Script({Request(1, "AddFile", {input.string()}), Request(2, "AddString", {"abc"}),
              Request(3, "SignUpdate", {certId}), Request(4, "EncUpdate", {"MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1u"})});
  // A batch may end before the last request is answered: events fall where they come.
  int answered = 0, done = 0;
  for (const json& line : out) {
    if (line.contains("id")) {
      EXPECT_EQ(line["id"], ++answered);
      EXPECT_EQ(line["result"], true) << line;
    } else {
      EXPECT_EQ(line, json::parse(R"({"jsonrpc":"2.0","method":"WorkDone"})"));
      ++done;
    }
  }
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(done, 2);
  std::size_t outputs = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.Root() / "quorapp")) {
    EXPECT_EQ(std::filesystem::file_size(e.path()), (4u << 20) + 8);
    ++outputs;
  }
  EXPECT_EQ(outputs, 1u);
}

// Events come while the page waits for them, and the values they leave are there to read.
TEST_F(HostBatchTest, WorkDoneReachesAWaitingPageAndTheResultsAreRead) {
  test::Conversation page(false);
  ASSERT_TRUE(page.Started());
  auto ask = [&](int id, const std::string& method, const json& params = json::array()) {
    EXPECT_TRUE(page.Send(Request(id, method, params) + "\n"));
    std::string line = page.Answer();
    return line.empty() ? json() : json::parse(line);
  };
  EXPECT_EQ(ask(1, "AddFile", {input.string()})["result"], true);
  EXPECT_EQ(ask(2, "SignUpdate", {certId})["result"], true);
  EXPECT_EQ(page.Answer(), R"({"jsonrpc":"2.0","method":"WorkDone"})");
  EXPECT_EQ(ask(3, "GetProgress")["result"], 100);
  std::string signature = ask(4, "GetTotalSign")["result"];
  EXPECT_EQ(signature.size(), 344u);
  EXPECT_EQ(ask(5, "GetTsReq")["result"].get<std::string>().size(), 60u);
  EXPECT_EQ(ask(6, "AllWorkDone"), json::parse(R"({"jsonrpc":"2.0","method":"AllWorkDone"})"));
  EXPECT_TRUE(json::parse(page.Answer())["result"].is_null());
  EXPECT_EQ(ask(7, "Clear")["id"], 7);
  EXPECT_EQ(ask(8, "GetProgress")["result"], 0);
  EXPECT_EQ(ask(9, "GetFileEncCount")["result"], 0);
  page.EndInput();
  ASSERT_TRUE(page.Exited(30000));
  EXPECT_EQ(page.ExitCode(), 0);
}

}  // namespace batches

}  // namespace
}  // namespace quor::host
