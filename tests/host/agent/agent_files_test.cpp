// A page's files through the built agent: every method that takes a path names only files of
// the page folder and files the person picked for that page, while it stays connected; the
// chooser is a recording stand-in. The script host keeps full paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/agent/agent_client.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AgentProcess;
using test::Page;
using test::Request;

constexpr const char* kKey = "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1u";

// root/user is the user's home, with a key and a .bashrc; root/pages the page folder, with a
// link out to the key. The chooser prints what root/answer holds and notes its arguments.
class AgentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(User() / ".ssh");
    fs::create_directories(Pages());
    test::WriteText(User() / ".ssh" / "id_rsa", "PRIVATE KEY");
    test::WriteText(User() / ".bashrc", "planted");
    test::WriteText(User() / "picked.txt", "picked");
    test::WriteText(Pages() / "in.txt", "page data");
    test::WriteText(Pages() / "out-exists", "old");
    fs::create_symlink(User() / ".ssh" / "id_rsa", Pages() / "outer");
    env.Set("HOME", User().string());
    env.Set("XDG_RUNTIME_DIR", home.Root().string());
    Chooser("printf '%s\\n' \"$*\" >> '" + (home.Root() / "chooser.log").string() + "'\ncat '" +
            (home.Root() / "answer").string() + "'\n");
    test::ProcessResult made =
        test::RunProcess({test::HostBinary(), "store", "new-test-identity", "--cn", "Files Test"}, "");
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  fs::path User() const { return home.Root() / "user"; }
  fs::path Pages() const { return home.Root() / "pages"; }
  // Makes the chooser run `body` (shell) and points the settings at it.
  void Chooser(const std::string& body) {
    const fs::path script = home.Root() / "chooser";
    test::WriteText(script, "#!/bin/sh\n" + body);
    fs::permissions(script, fs::perms::owner_all);
    home.WriteSettings("PageFileFolder = \"" + Pages().string() + "\"\nFileChooserProgram = \"" + script.string() +
                       "\"\n");
  }
  // The person will pick `path`.
  void WillPick(const fs::path& path) { test::WriteText(home.Root() / "answer", path.string() + "\n"); }
  static json Call(Page& page, const std::string& method, const json& params) {
    return page.Call(Request(7, method, params));
  }
  static std::string CertIdOf(Page& page) {
    std::string list = Call(page, "GetUserList", json::array())["result"];
    std::size_t at = list.find("||");
    return at == std::string::npos ? "" : list.substr(at + 2, 40);
  }
  static json Choose(Page& page, bool save, const std::string& title = "") {
    return page.Call({{"jsonrpc", "2.0"},
                      {"id", 9},
                      {"method", "agent.chooseFile"},
                      {"params", {{"save", save}, {"title", title}}}});
  }
  // The file's text, or "(none)" when it is not there.
  static std::string Content(const fs::path& path) { return fs::exists(path) ? test::ReadText(path) : "(none)"; }

  test::TempHome home;
  test::ScopedEnv env;
};

TEST_F(AgentFilesTest, APageNamesOnlyItsFolderAndItsPicks) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page page(agent.Port());
  ASSERT_EQ(page.Open("http://127.0.0.1:" + std::to_string(agent.Port())), 101);
  const std::string certId = CertIdOf(page);
  ASSERT_EQ(certId.size(), 40u);
  const std::string cert = Call(page, "ExportUserCert", {certId})["result"];
  WillPick(User() / "picked.txt");
  ASSERT_EQ(Choose(page, false)["result"], (User() / "picked.txt").string());
  WillPick(User() / "saved.enc");
  ASSERT_EQ(Choose(page, true)["result"], (User() / "saved.enc").string());

  const std::string key = (User() / ".ssh" / "id_rsa").string();
  const std::string viaProc = "/proc/self/root" + key;
  const struct {
    const char* name;
    std::string path;
    bool opens;
    const char* why;  // the reason $lastFailure gives when it does not open
  } inputs[] = {
      {"absolute outside", key, false, "file-refused"},
      {"a tilde", "~/.ssh/id_rsa", false, "file-unreadable"},  // a name in the folder, not there
      {"up and out", "../user/.ssh/id_rsa", false, "file-refused"},
      {"a link out of the folder", "outer", false, "file-refused"},
      {"through /proc", viaProc, false, "file-refused"},
      {"the agent's working folder", "/proc/self/cwd/in.txt", false, "file-refused"},
      {"relative to the folder", "in.txt", true, ""},
      {"absolute inside the folder", (Pages() / "in.txt").string(), true, ""},
      {"a picked file", (User() / "picked.txt").string(), true, ""},
  };
  int n = 0;
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.name);
    const std::string signature = Call(page, "SignedFile", {certId, c.path})["result"];
    EXPECT_EQ(!signature.empty(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(Call(page, "$lastFailure", json::array())["result"]["code"], c.why);
    }
    EXPECT_EQ(Call(page, "VerifySignedFile", {cert, c.path, signature.empty() ? "AAAA" : signature})["result"],
              c.opens);
    const std::string out = "enc-" + std::to_string(++n);
    EXPECT_EQ(Call(page, "EncryptFile", {kKey, c.path, out})["result"], c.opens);
    EXPECT_EQ(fs::exists(Pages() / out), c.opens);
    // Plain text does not decrypt, but its output is made only once the input opened.
    const std::string dec = "dec-" + std::to_string(n);
    EXPECT_EQ(Call(page, "DecryptFile", {kKey, c.path, dec})["result"], false);
    EXPECT_EQ(fs::exists(Pages() / dec), c.opens);
    EXPECT_EQ(Call(page, "AddFile", {c.path})["result"], c.opens);
  }
  // The batch over what AddFile took: its output is the page's to read back.
  EXPECT_EQ(Call(page, "GetFileEncCount", json::array())["result"], 3);
  ASSERT_EQ(Call(page, "EncUpdate", {kKey})["result"], true);
  while (std::optional<std::string> event = page.Receive())
    if (*event == R"({"jsonrpc":"2.0","method":"WorkDone"})") break;
  EXPECT_EQ(Call(page, "GetFileEncSize", {2})["result"], 8);
  const std::string batchOut = Call(page, "GetFileEncPath", {2})["result"];
  EXPECT_EQ(Call(page, "DecryptFile", {kKey, batchOut, "from-batch"})["result"], true);
  EXPECT_EQ(Content(Pages() / "from-batch"), "picked");

  ASSERT_EQ(Call(page, "EncryptFile", {kKey, "in.txt", "in.enc"})["result"], true);
  const struct {
    const char* name;
    std::string path;
    fs::path made;  // empty: refused
  } outputs[] = {
      {"absolute outside", (User() / ".bashrc").string(), {}},
      {"a tilde", "~/.bashrc", {}},
      {"up and out", "../user/.bashrc", {}},
      {"a link out of the folder", "outer", {}},
      {"through the agent's working folder", "/proc/self/cwd/copy", {}},
      {"an existing output", "out-exists", {}},
      {"a new name in the folder", "copy", Pages() / "copy"},
      {"a file picked to save", (User() / "saved.enc").string(), User() / "saved.enc"},
  };
  for (const auto& c : outputs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(page, "DecryptFile", {kKey, "in.enc", c.path})["result"], !c.made.empty());
    if (c.made.empty()) continue;
    EXPECT_EQ(Content(c.made), "page data");
    EXPECT_EQ(test::FileMode(c.made), 0600u);
    // Never twice: the second time it exists.
    EXPECT_EQ(Call(page, "EncryptFile", {kKey, "in.txt", c.path})["result"], false);
    EXPECT_EQ(Content(c.made), "page data");
  }
  EXPECT_EQ(Content(User() / ".bashrc"), "planted");
  EXPECT_EQ(Content(User() / ".ssh" / "id_rsa"), "PRIVATE KEY");
  EXPECT_EQ(Content(Pages() / "out-exists"), "old");
  for (const char* stray : {"copy", "enc-1", "dec-1"}) EXPECT_FALSE(fs::exists(User() / stray)) << stray;
  page.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentFilesTest, APickIsForItsPageWhileItStaysConnected) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  const std::string origin = "http://127.0.0.1:" + std::to_string(agent.Port());
  const std::string picked = (User() / "picked.txt").string();
  Page chooser(agent.Port()), other(agent.Port());
  ASSERT_EQ(chooser.Open(origin), 101);
  ASSERT_EQ(other.Open(origin), 101);
  const std::string certId = CertIdOf(chooser);
  WillPick(picked);
  EXPECT_EQ(Choose(chooser, false, "File to sign")["result"], picked);
  EXPECT_NE(Call(chooser, "SignedFile", {certId, picked})["result"], "");
  EXPECT_EQ(Call(other, "SignedFile", {certId, picked})["result"], "");
  EXPECT_EQ(Call(other, "AddFile", {picked})["result"], false);
  chooser.Close();
  Page later(agent.Port());
  ASSERT_EQ(later.Open(origin), 101);
  EXPECT_EQ(Call(later, "SignedFile", {certId, picked})["result"], "");
  // A cancelled chooser picks nothing.
  test::WriteText(home.Root() / "answer", "");
  Chooser("exit 1\n");
  EXPECT_EQ(Choose(later, true)["result"], "");
  EXPECT_EQ(test::ReadText(home.Root() / "chooser.log"), "--file-selection --title File to sign\n");
  later.Close();
  other.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentFilesTest, OneChooserAtATimeAndThePageStillServedMeanwhile) {
  const fs::path pidFile = home.Root() / "chooser.pid";
  Chooser("echo $$ > '" + pidFile.string() + "'\nexec sleep 600\n");
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page page(agent.Port());
  ASSERT_EQ(page.Open("http://127.0.0.1:" + std::to_string(agent.Port())), 101);
  ASSERT_TRUE(page.Send(R"({"jsonrpc":"2.0","id":1,"method":"agent.chooseFile","params":{"save":false}})"));
  const json second = Choose(page, false);
  EXPECT_EQ(second["error"]["message"], "a file chooser is already open for this page") << second;
  EXPECT_EQ(Call(page, "GetLastError", json::array())["result"], 1);
  for (int i = 0; i < 500 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const pid_t pid = std::stoi(test::ReadText(pidFile));
  // The page goes: its chooser is closed, and the agent goes on serving.
  page.Close();
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = ::kill(pid, 0) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentFilesTest, BadChooserCallsAreErrors) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page page(agent.Port());
  ASSERT_EQ(page.Open("http://127.0.0.1:" + std::to_string(agent.Port())), 101);
  const struct {
    const char* name;
    json params;
    int code;
  } cases[] = {
      {"params that are no object", json::array({true}), -32602},
      {"a save that is no boolean", {{"save", "yes"}}, -32602},
      {"a title too long", {{"title", std::string(201, 't')}}, -32602},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page.Call(Request(3, "agent.chooseFile", c.params))["error"]["code"], c.code) << c.name;
  home.WriteSettings("PageFileFolder = \"" + Pages().string() + "\"\nFileChooserProgram = \"/nonexistent/chooser\"\n");
  AgentProcess unset;
  ASSERT_NE(unset.Port(), 0) << unset.Stderr();
  Page without(unset.Port());
  ASSERT_EQ(without.Open("http://127.0.0.1:" + std::to_string(unset.Port())), 101);
  const json failed = Choose(without, false);
  EXPECT_EQ(failed["error"]["message"], "the file chooser /nonexistent/chooser cannot be run") << failed;
  page.Close();
  without.Close();
}

// The user's own programs keep full paths.
TEST_F(AgentFilesTest, TheScriptHostKeepsFullPaths) {
  const std::string in = (User() / "picked.txt").string(), out = (User() / "script.enc").string();
  std::string requests = Request(1, "EncryptFile", {kKey, in, out}).dump() + "\n" +
                         Request(2, "AddFile", {(User() / ".bashrc").string()}).dump() + "\n";
  test::ProcessResult r = test::RunProcess({test::HostBinary(), "script"}, requests);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"({"id":1,"jsonrpc":"2.0","result":true})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"id":2,"jsonrpc":"2.0","result":true})"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(out), 8u);
}

}  // namespace
}  // namespace quor::host
