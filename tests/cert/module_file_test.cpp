// The module files the setting Pkcs11Modules names run as the user: one that someone else
// could have put or changed is refused with its reason, a FIFO in its place hangs nothing, and
// a module that prints leaves the hosts' output to their answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cert/store_fixture.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/tools.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr const char* kUserList = R"({"jsonrpc":"2.0","id":1,"method":"GetUserList"})";

class ModuleFileTest : public StoreTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!KeepKeysOnToken(&why)) GTEST_SKIP() << why;
    id = AddIdentity(1024, 0, u"module-test", platform::crypto::AT_SIGNATURE, "Module Test");
    fs::create_directory(Folder());
    ::chmod(Folder().c_str(), 0700);
  }
  fs::path Folder() const { return home.Root() / "modules"; }
  void NameModule(const fs::path& path) {
    home.WriteSettings("Pkcs11Modules = [\"" + path.string() + "\"]\nPinEntryProgram = \"" +
                       std::string(QUORAPP_FAKE_PINENTRY) + "\"\n");
  }
  // The host's command, ended by `timeout` if it hangs.
  ProcessResult Host(const std::vector<std::string>& args, const std::string& input = "",
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {ProgramOnPath("timeout"), "20", HostBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, input, env);
  }

  Identity id;
};

struct ModuleCase {
  const char* name;
  // Puts what the setting names in place and gives its path.
  fs::path (*make)(const fs::path& folder, const std::string& softhsm);
  const char* reason;  // empty: the module loads
  bool needsRoot = false;
};

fs::path Copy(const fs::path& folder, const std::string& softhsm, mode_t mode) {
  fs::path copy = folder / "libcopy.so";
  fs::copy_file(softhsm, copy);
  ::chmod(copy.c_str(), mode);
  return copy;
}

const ModuleCase kModules[] = {
    {"TheUsersOwn", [](const fs::path& f, const std::string& s) { return Copy(f, s, 0755); }, ""},
    {"ALinkInAFolderOfTheUsers",
     [](const fs::path& f, const std::string& s) {
       fs::create_symlink(s, f / "link.so");
       return f / "link.so";
     },
     ""},
    {"Fifo",
     [](const fs::path& f, const std::string&) {
       ::mkfifo((f / "fifo.so").c_str(), 0600);
       return f / "fifo.so";
     },
     "it is not a regular file"},
    {"Mode0666", [](const fs::path& f, const std::string& s) { return Copy(f, s, 0666); }, "may be written by"},
    {"GroupWritable", [](const fs::path& f, const std::string& s) { return Copy(f, s, 0775); },
     "it may be written by its group"},
    {"OthersWritable", [](const fs::path& f, const std::string& s) { return Copy(f, s, 0757); },
     "it may be written by other users"},
    {"InAFolderOpenToAll",
     [](const fs::path& f, const std::string& s) {
       ::chmod(f.c_str(), 0777);
       return Copy(f, s, 0755);
     },
     "modules: it may be written by other users"},
    {"InAGroupWritableFolder",
     [](const fs::path& f, const std::string& s) {
       ::chmod(f.c_str(), 0770);
       return Copy(f, s, 0755);
     },
     "modules: it may be written by its group"},
    {"ALinkInAFolderOpenToAll",
     [](const fs::path& f, const std::string& s) {
       fs::path open = f / "open";
       fs::create_directory(open);
       ::chmod(open.c_str(), 0777);
       fs::create_symlink(Copy(f, s, 0755), open / "link.so");
       return open / "link.so";
     },
     "open: it may be written by other users"},
    {"AnotherUsers",
     [](const fs::path& f, const std::string& s) {
       fs::path copy = Copy(f, s, 0755);
       (void)::chown(copy.c_str(), kNobody, kNobody);
       return copy;
     },
     "it belongs to another user (uid 65534)", true},
    {"InAnotherUsersFolder",
     [](const fs::path& f, const std::string& s) {
       fs::path copy = Copy(f, s, 0755);
       (void)::chown(f.c_str(), kNobody, kNobody);
       return copy;
     },
     "modules: it belongs to another user", true},
};

class RefusedModuleFile : public ModuleFileTest, public ::testing::WithParamInterface<ModuleCase> {};

// Root is "the user or root" at once: what it owns passes, what nobody owns does not, and
// group or other write bits are refused for root as for anyone.
TEST_P(RefusedModuleFile, IsSkippedWithItsReasonByEveryHost) {
  const ModuleCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const fs::path named = c.make(Folder(), tokens->ModulePath());
  NameModule(named);
  const bool loads = std::string(c.reason).empty();

  ProcessResult list = Host({"store", "list"});
  ProcessResult call = Host({"call", "GetUserList"});
  ProcessResult script = Host({"script"}, std::string(kUserList) + "\n" + kUserList + "\n");
  for (const ProcessResult* r : {&list, &call, &script}) {
    ASSERT_EQ(r->exitCode, 0) << r->err;
    EXPECT_EQ(r->out.find(id.certId) != std::string::npos, loads) << r->out;
    if (loads) continue;
    const std::string said = "Skipped the PKCS#11 module " + named.string() + ": ";
    std::size_t at = r->err.find(said);
    ASSERT_NE(at, std::string::npos) << r->err;
    EXPECT_NE(r->err.find(c.reason, at), std::string::npos) << r->err;
    // Once a process, however often the tokens are looked at.
    EXPECT_EQ(r->err.find(said, at + 1), std::string::npos) << r->err;
  }
  // Refused by what was checked, not by a load that failed.
  EXPECT_EQ(call.err.find("did not load"), std::string::npos) << call.err;
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedModuleFile, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

// A module that prints on standard output from its constructor and from C_GetFunctionList,
// once forwarding to SoftHSM2 and once failing: every line of the script host's output is an
// answer, `call` prints the result alone, and the module's text is on standard error.
TEST_F(ModuleFileTest, AModuleThatPrintsLeavesTheOutputToTheAnswers) {
  NameModule(QUORAPP_NOISY_MODULE);
  for (bool forwards : {true, false}) {
    SCOPED_TRACE(forwards ? "forwarding to SoftHSM2" : "failing");
    std::vector<std::pair<std::string, std::string>> env;
    if (forwards) env.emplace_back("NOISY_PKCS11_TARGET", tokens->ModulePath());
    const std::string expected = forwards ? "Module Test||" + id.certId + "&&&" : "";

    ProcessResult script = Host({"script"}, std::string(kUserList) + "\n", env);
    ASSERT_EQ(script.exitCode, 0) << script.err;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < script.out.size(); ++lines) {
      std::size_t end = script.out.find('\n', start);
      ASSERT_NE(end, std::string::npos) << script.out;
      auto answer = nlohmann::json::parse(script.out.substr(start, end - start), nullptr, false);
      ASSERT_FALSE(answer.is_discarded()) << script.out;
      EXPECT_EQ(answer["result"], expected) << script.out;
      start = end + 1;
    }
    EXPECT_EQ(lines, 1u) << script.out;

    ProcessResult call = Host({"call", "GetUserList"}, "", env);
    ASSERT_EQ(call.exitCode, 0) << call.err;
    EXPECT_EQ(call.out, expected + "\n");
    for (const ProcessResult* r : {&script, &call}) {
      EXPECT_NE(r->err.find("noisy module: loaded"), std::string::npos) << r->err;
      EXPECT_NE(r->err.find("noisy module: C_GetFunctionList"), std::string::npos) << r->err;
    }
  }
}

}  // namespace
}  // namespace quor::test
