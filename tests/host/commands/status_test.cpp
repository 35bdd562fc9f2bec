// quorapp status and --version, and the reading of the kernel's socket tables behind status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/agent/agent_client.h"
#include "host/commands/agent_probe.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using test::ProcessResult;

ProcessResult Quorapp(std::vector<std::string> args) {
  args.insert(args.begin(), test::HostBinary());
  return test::RunProcess(args, "");
}

TEST(Version, IsTheProjects) {
  ProcessResult r = Quorapp({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "quorapp " QUORAPP_VERSION "\n");
}

// Lines as /proc/net/tcp and tcp6 write them: port 28199 is 6E27.
constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

struct Table {
  const char* name;
  const char* line;
  std::optional<uid_t> owner;
};

const Table kTables[] = {
    {"ListeningOnIPv4Loopback",
     "   0: 0100007F:6E27 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n",
     1000},
    {"ListeningOnIPv6Loopback",
     "   0: 00000000000000000000000001000000:6E27 00000000000000000000000000000000:0000 0A 00000000:00000000 "
     "00:00000000 00000000     0        0 2 1 0 100 0 0 10 0\n",
     0},
    {"AnotherPort",
     "   0: 0100007F:6E28 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n",
     std::nullopt},
    {"NotListening",
     "   0: 0100007F:6E27 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n",
     std::nullopt},
    {"AllAddressesAreNotLoopback",
     "   0: 00000000:6E27 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n",
     std::nullopt},
    {"CutShort", "   0: 0100007F:6E27 00000000:0000 0A", std::nullopt},
};

class ListenerTable : public ::testing::TestWithParam<Table> {};

TEST_P(ListenerTable, NamesTheOwnerOfTheLoopbackListener) {
  EXPECT_EQ(LoopbackListenerOwner(std::string(kHeading) + GetParam().line, 28199), GetParam().owner);
}

INSTANTIATE_TEST_SUITE_P(Lines, ListenerTable, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

class StatusTest : public ::testing::Test {
 protected:
  test::TempHome home;
};

TEST_F(StatusTest, TellsWhatIsInForceWithAndWithoutAnAgent) {
  test::AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  const std::string port = std::to_string(agent.Port());
  ProcessResult running = Quorapp({"status", "--port", port});
  EXPECT_EQ(running.exitCode, 0) << running.err;
  EXPECT_NE(running.out.find("agent: answers at http://127.0.0.1:" + port + "/, its socket belongs to "),
            std::string::npos)
      << running.out;
  EXPECT_NE(running.out.find("uid " + std::to_string(::geteuid()) + ")"), std::string::npos) << running.out;
  EXPECT_NE(running.out.find("control: QUORAPPCTRL.QuorAppCtrlCtrl.1 from the user's registry " +
                             home.RegistryFile().string() + "\n  module: "),
            std::string::npos)
      << running.out;
  EXPECT_NE(running.out.find("settings: " + home.ConfigFile().string() + "\n"), std::string::npos) << running.out;
  EXPECT_NE(running.out.find("origins: 0 approved\n"), std::string::npos) << running.out;

  EXPECT_EQ(agent.Stop(), 0);
  ProcessResult stopped = Quorapp({"status", "--port", port});
  EXPECT_NE(stopped.out.find("agent: none listens at http://127.0.0.1:" + port + "/\n"), std::string::npos)
      << stopped.out;
}

TEST(StatusUnregistered, SaysWhereTheControlWasLookedForAndFails) {
  test::TempHome home{"", test::TempHome::Registration::None};
  ProcessResult r = Quorapp({"status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("control: QUORAPPCTRL.QuorAppCtrlCtrl.1 is not registered (in " + home.RegistryFile().string() +
                       " or " + home.MachineRegistryFile().string() + "); run `quorapp register`"),
            std::string::npos)
      << r.out;
  ProcessResult bad = Quorapp({"status", "--port", "many"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err, "quorapp: status: --port takes a number from 0 to 65535, not \"many\"\n");
}

}  // namespace
}  // namespace quor::host
