// quorapp register and unregister, and hosts creating the control by its ProgID from what
// registration wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/agent/agent_client.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ProcessResult;
using test::RunProcess;

constexpr const char* kRequest = R"({"jsonrpc":"2.0","id":1,"method":"GetCureSignMethod"})";
constexpr const char* kAnswer = R"({"id":1,"jsonrpc":"2.0","result":"RSA-SHA1"})";

class RegistrationHostTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), test::HostBinary());
    return RunProcess(args, input);
  }
  json RegistryJson() {
    std::ifstream in(home.RegistryFile());
    return json::parse(in);
  }
  void WriteRegistry(const json& j) { std::ofstream(home.RegistryFile()) << j.dump(); }

  test::TempHome home{"", test::TempHome::Registration::None};
};

TEST_F(RegistrationHostTest, RegisteringLetsHostsCreateTheControlByItsProgId) {
  ProcessResult before = Run({"script"}, std::string(kRequest) + "\n");
  EXPECT_NE(before.exitCode, 0);
  EXPECT_NE(before.err.find("QUORAPPCTRL.QuorAppCtrlCtrl.1 is not registered"), std::string::npos) << before.err;
  EXPECT_NE(before.err.find("quorapp register"), std::string::npos) << before.err;

  ProcessResult reg = Run({"register"});
  ASSERT_EQ(reg.exitCode, 0) << reg.err;
  EXPECT_EQ(reg.out, "0x00000000: the module " + fs::canonical(test::ControlModule()).string() + " is registered\n");
  EXPECT_EQ(test::FileMode(home.RegistryFile()), 0600u);

  ProcessResult script = Run({"script"}, std::string(kRequest) + "\n");
  ASSERT_EQ(script.exitCode, 0) << script.err;
  EXPECT_EQ(json::parse(script.out), json::parse(kAnswer));
  ProcessResult call = Run({"call", "GetLastErrorMsg", "0"});
  EXPECT_EQ(call.exitCode, 0) << call.err;

  ProcessResult unreg = Run({"unregister"});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
  EXPECT_EQ(unreg.out.rfind("0x00000000: ", 0), 0u) << unreg.out;
  ProcessResult after = Run({"call", "GetLastError"});
  EXPECT_NE(after.exitCode, 0);
  EXPECT_NE(after.err.find("quorapp register"), std::string::npos) << after.err;
}

TEST_F(RegistrationHostTest, UnregisteringWhatIsNotRegisteredGivesTheTypeLibraryCode) {
  ProcessResult r = Run({"unregister"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("0x80040200: ", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(home.ConfigHome()));
}

TEST_F(RegistrationHostTest, AModuleWithoutTheExportIsNamed) {
  const std::string library = std::string(std::getenv("QUORAPP_BUILD_DIR")) + "/lib/libquor_os.so";
  for (const char* command : {"register", "unregister"}) {
    ProcessResult r = Run({command, library});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_NE(r.err.find(library + " has no Dll"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  ProcessResult missing = Run({"register", (home.Root() / "nothing.so").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("nothing.so"), std::string::npos) << missing.err;
}

TEST_F(RegistrationHostTest, ADamagedRegistryIsNamedByEveryCommand) {
  fs::create_directories(home.RegistryFile().parent_path());
  std::ofstream(home.RegistryFile()) << "{broken";
  for (const char* command : {"register", "unregister"}) {
    ProcessResult r = Run({command});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_NE(r.err.find(home.RegistryFile().string() + " is damaged"), std::string::npos) << r.err;
  }
  ProcessResult call = Run({"call", "GetLastError"});
  EXPECT_NE(call.exitCode, 0);
  EXPECT_NE(call.err.find(home.RegistryFile().string() + " is damaged"), std::string::npos) << call.err;
}

// A module path in the user's registry must not make a host load a file that someone else
// could have put or changed there.
struct RefusedModule {
  const char* name;
  mode_t mode;
  uid_t owner;  // 0: the user's own
  const char* reason;
};

const RefusedModule kRefused[] = {
    {"WritableByOthers", 0757, 0, "may be written by other users"},
    {"WritableByItsGroup", 0664, 0, "may be written by its group"},
    {"AnotherUsers", 0755, 65534, "belongs to another user"},
};

class RefusedModuleTest : public RegistrationHostTest, public ::testing::WithParamInterface<RefusedModule> {};

TEST_P(RefusedModuleTest, IsNotLoaded) {
  const RefusedModule& c = GetParam();
  if (c.owner != 0 && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // A copy of the module registers itself under its own path.
  const fs::path copy = home.Root() / "libcopy.so";
  fs::copy_file(test::ControlModule(), copy);
  ProcessResult reg = Run({"register", copy.string()});
  ASSERT_EQ(reg.exitCode, 0) << reg.err;
  ASSERT_EQ(RegistryJson()["keys"]["CLSID\\{3F2A7C61-9B4E-4C0D-8E15-2D6B710AC39F}\\InprocServer32"][""], copy.string());
  ASSERT_EQ(Run({"call", "GetLastError"}).exitCode, 0);

  ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
  if (c.owner != 0) {
    ASSERT_EQ(::chown(copy.c_str(), c.owner, c.owner), 0);
  }
  ProcessResult call = Run({"call", "GetLastError"});
  EXPECT_NE(call.exitCode, 0);
  EXPECT_NE(call.err.find(copy.string()), std::string::npos) << call.err;
  EXPECT_NE(call.err.find(c.reason), std::string::npos) << call.err;
}

INSTANTIATE_TEST_SUITE_P(Modules, RefusedModuleTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The agent serves pages, which may create only a class marked safe for both.
struct MissingMark {
  const char* name;
  std::vector<std::string> removed;
  const char* reason;
};

const std::string kScripting = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
const std::string kInitializing = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

const MissingMark kMissing[] = {
    {"Scripting", {kScripting}, "is not marked safe for scripting, so no page"},
    {"Initialising", {kInitializing}, "is not marked safe for initialising, so no page"},
    {"Both", {kScripting, kInitializing}, "is not marked safe for scripting and safe for initialising"},
};

class AgentMarks : public RegistrationHostTest, public ::testing::WithParamInterface<MissingMark> {};

TEST_P(AgentMarks, AnUnmarkedClassIsRefusedWithTheMissingMark) {
  ASSERT_EQ(Run({"register"}).exitCode, 0);
  json registry = RegistryJson();
  for (const std::string& catid : GetParam().removed)
    ASSERT_EQ(registry["keys"].erase("CLSID\\{3F2A7C61-9B4E-4C0D-8E15-2D6B710AC39F}\\Implemented Categories\\" + catid),
              1u);
  WriteRegistry(registry);

  test::AgentProcess agent;
  EXPECT_EQ(agent.Port(), 0) << agent.Stderr();
  EXPECT_NE(agent.Wait(), 0);
  EXPECT_NE(agent.Stderr().find(GetParam().reason), std::string::npos) << agent.Stderr();
  // The script host is no page: it still creates the control.
  EXPECT_EQ(Run({"call", "GetLastError"}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Marks, AgentMarks, ::testing::ValuesIn(kMissing),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationHostTest, TheAgentServesAPageOnceRegistered) {
  ASSERT_EQ(Run({"register"}).exitCode, 0);
  test::AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  test::Page page(agent.Port());
  ASSERT_EQ(page.Open("http://127.0.0.1:" + std::to_string(agent.Port())), 101);
  EXPECT_EQ(page.Call(test::Request(1, "GetCureSignMethod"))["result"], "RSA-SHA1");
}

// The machine's registry serves every user who has registered nothing; a user's own entry
// wins over it; and what it names must be root's, since it decides for every account.
class MachineRegistrationTest : public RegistrationHostTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root writes the machine's registry";
  }
  fs::path ModuleCopy() {
    const fs::path copy = home.Root() / "libmachine.so";
    if (!fs::exists(copy)) fs::copy_file(test::ControlModule(), copy);
    return copy;
  }
};

TEST_F(MachineRegistrationTest, ServesAUserWhoRegisteredNothing) {
  ProcessResult reg = Run({"register", "--system"});
  ASSERT_EQ(reg.exitCode, 0) << reg.err;
  EXPECT_FALSE(fs::exists(home.RegistryFile()));
  // Every user reads it; only root writes it.
  EXPECT_EQ(test::FileMode(home.MachineRegistryFile()), 0644u);
  EXPECT_EQ(test::FileMode(home.MachineRegistryFile().parent_path()), 0755u);

  ProcessResult script = Run({"script"}, std::string(kRequest) + "\n");
  ASSERT_EQ(script.exitCode, 0) << script.err;
  EXPECT_EQ(json::parse(script.out), json::parse(kAnswer));

  ProcessResult unreg = Run({"unregister", "--system"});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
  ProcessResult after = Run({"call", "GetLastError"});
  EXPECT_NE(after.exitCode, 0);
  EXPECT_NE(after.err.find(home.MachineRegistryFile().string()), std::string::npos) << after.err;
}

TEST_F(MachineRegistrationTest, AModuleNotRootsIsRefusedUntilTheUsersOwnEntryWins) {
  const fs::path copy = ModuleCopy();
  ASSERT_EQ(Run({"register", "--system", copy.string()}).exitCode, 0);
  ASSERT_EQ(Run({"call", "GetLastError"}).exitCode, 0);

  // Given to another user, the module the machine's registry names is no longer loaded...
  ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
  ProcessResult refused = Run({"call", "GetLastError"});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find(copy.string() + " registered for the class"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("it does not belong to root (uid 65534)"), std::string::npos) << refused.err;
  // ...nor registered there again.
  ProcessResult again = Run({"register", "--system", copy.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("it does not belong to root"), std::string::npos) << again.err;

  // The user's own registration is looked up first.
  ASSERT_EQ(Run({"register"}).exitCode, 0);
  ProcessResult call = Run({"call", "GetLastError"});
  EXPECT_EQ(call.exitCode, 0) << call.err;
}

TEST_F(MachineRegistrationTest, AMachineRegistryOthersCouldWriteIsRefused) {
  ASSERT_EQ(Run({"register", "--system"}).exitCode, 0);
  ASSERT_EQ(::chown(home.MachineRegistryFile().c_str(), 65534, 65534), 0);
  ProcessResult call = Run({"call", "GetLastError"});
  EXPECT_NE(call.exitCode, 0);
  EXPECT_NE(
      call.err.find("the registry " + home.MachineRegistryFile().string() + " is refused: it does not belong to root"),
      std::string::npos)
      << call.err;
}

}  // namespace
}  // namespace quor::host
