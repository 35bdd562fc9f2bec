// The user service, written into a temporary home: with a systemd user session (a stand-in
// systemctl) and without one (the autostart entry); the files checked by systemd's and
// GLib's own parsers where they are installed.
#include "host/trust/user_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"

namespace quor::host::trust {
namespace {

namespace fs = std::filesystem;

std::string SourceFile(const std::string& name) { return QUORAPP_TRUST_TEST_DIR "/" + name; }

// The path of an installed tool; empty when it is not installed.
std::string Tool(const std::string& program) {
  auto found = test::RunProcess({"/bin/sh", "-c", "command -v " + program}, "");
  while (!found.out.empty() && found.out.back() == '\n') found.out.pop_back();
  return found.exitCode == 0 ? found.out : "";
}

class UserServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorapp-service-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "home");
    fs::create_directories(root / "bin");
    env.Set("HOME", (root / "home").string());
    env.Set("XDG_CONFIG_HOME", Config().string());
    env.Unset("XDG_RUNTIME_DIR");
    env.Set("PATH", (root / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    env.Set("FAKE_SYSTEMCTL_LOG", SystemctlLog().string());
    env.Unset("FAKE_SYSTEMCTL_FAIL");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A systemd user manager for this session, and systemctl first on PATH.
  void WithSession() {
    fs::create_directories(root / "runtime" / "systemd");
    env.Set("XDG_RUNTIME_DIR", (root / "runtime").string());
    fs::create_symlink(SourceFile("fake_systemctl.sh"), root / "bin" / "systemctl");
  }
  // An executable that records its arguments, in a folder whose name needs quoting.
  fs::path Program(const std::string& folder) {
    fs::path dir = root / folder;
    fs::create_directories(dir);
    fs::path program = dir / "quorapp";
    std::string ran = (root / "ran").string();
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << ran << ".tmp' && mv '" << ran
                           << ".tmp' '" << ran << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  fs::path Config() const { return root / "config dir"; }
  fs::path Unit() const { return Config() / "systemd/user/quorapp-agent.service"; }
  fs::path WantsLink() const { return Config() / "systemd/user/default.target.wants/quorapp-agent.service"; }
  fs::path Desktop() const { return Config() / "autostart/quorapp-agent.desktop"; }
  fs::path SystemctlLog() const { return root / "systemctl.log"; }

  fs::path root;
  test::ScopedEnv env;
};

TEST_F(UserServiceTest, WithoutSessionWritesUnitAndAutostartEntry) {
  std::string message;
  fs::path program = Program("bin dir");
  ASSERT_TRUE(InstallUserService(program.string(), /*fromBuildTree=*/false, &message)) << message;
  EXPECT_NE(message.find(Unit().string()), std::string::npos) << message;
  EXPECT_NE(message.find(Desktop().string()), std::string::npos) << message;
  std::string unit = test::ReadText(Unit());
  EXPECT_NE(unit.find("ExecStart=\"" + program.string() + "\" agent\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=default.target\n"), std::string::npos);
  EXPECT_NE(test::ReadText(Desktop()).find("Exec=\"" + program.string() + "\" agent\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(WantsLink())));
  EXPECT_FALSE(fs::exists(SystemctlLog()));

  ASSERT_TRUE(UninstallUserService(&message)) << message;
  EXPECT_NE(message.find(Unit().string()), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(Desktop()));
  ASSERT_TRUE(UninstallUserService(&message)) << message;
  EXPECT_EQ(message, "nothing was installed");
}

TEST_F(UserServiceTest, ConfigFolderDefaultsToHome) {
  env.Unset("XDG_CONFIG_HOME");
  std::string message;
  ASSERT_TRUE(InstallUserService(Program("p").string(), /*fromBuildTree=*/false, &message)) << message;
  EXPECT_TRUE(fs::exists(root / "home/.config/systemd/user/quorapp-agent.service"));
  EXPECT_TRUE(fs::exists(root / "home/.config/autostart/quorapp-agent.desktop"));
}

TEST_F(UserServiceTest, WithSessionEnablesThroughSystemctl) {
  WithSession();
  std::string message;
  // An entry left by an install made without a session would start a second agent.
  fs::create_directories(Desktop().parent_path());
  std::ofstream(Desktop()) << "[Desktop Entry]\n";
  ASSERT_TRUE(InstallUserService(Program("p").string(), /*fromBuildTree=*/false, &message)) << message;
  EXPECT_NE(message.find("enabled"), std::string::npos) << message;
  EXPECT_EQ(test::ReadText(SystemctlLog()), "--user daemon-reload\n--user enable quorapp-agent.service\n");
  EXPECT_TRUE(fs::exists(Unit()));
  EXPECT_TRUE(fs::is_symlink(WantsLink()));
  EXPECT_FALSE(fs::exists(Desktop()));

  fs::remove(SystemctlLog());
  ASSERT_TRUE(UninstallUserService(&message)) << message;
  EXPECT_EQ(test::ReadText(SystemctlLog()), "--user disable --now quorapp-agent.service\n--user daemon-reload\n");
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(WantsLink())));
}

TEST_F(UserServiceTest, FailingSystemctlIsReported) {
  WithSession();
  env.Set("FAKE_SYSTEMCTL_FAIL", "1");
  std::string message;
  EXPECT_FALSE(InstallUserService(Program("p").string(), /*fromBuildTree=*/false, &message));
  EXPECT_NE(message.find("systemctl --user daemon-reload failed"), std::string::npos) << message;
  EXPECT_NE(message.find("No medium found"), std::string::npos) << message;
}

TEST_F(UserServiceTest, ProgramPathsSystemdCannotStartAreRefused) {
  for (const std::string& program : {std::string("relative/quorapp"), std::string("/opt/q\"uote/quorapp"),
                                     std::string("/opt/back\\slash/quorapp"), std::string("/opt/new\nline/quorapp")}) {
    std::string message;
    EXPECT_FALSE(InstallUserService(program, /*fromBuildTree=*/false, &message)) << program;
    EXPECT_NE(message, "");
  }
  EXPECT_FALSE(fs::exists(Unit()));
}

// A unit naming a program in a build tree would break once the folder moved or went.
TEST_F(UserServiceTest, ProgramsInABuildTreeNeedToBeAllowed) {
  const struct {
    const char* name;
    std::string cacheFolder;  // below the test's folder; the program lies in tree/bin
    bool fromBuildTree;
    bool installs;
  } cases[] = {
      {"a cache beside the program", "tree/bin", false, false},
      {"a cache in a folder above", "tree", false, false},
      {"a cache in a folder below", "tree/bin/sub", false, true},
      {"a build tree allowed", "tree", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "tree");
    fs::remove_all(Config());
    fs::path program = Program("tree/bin");
    fs::create_directories(root / c.cacheFolder);
    std::ofstream(root / c.cacheFolder / "CMakeCache.txt") << "CMAKE_HOME_DIRECTORY:INTERNAL=/src\n";
    std::string message;
    EXPECT_EQ(InstallUserService(program.string(), c.fromBuildTree, &message), c.installs) << message;
    EXPECT_EQ(fs::exists(Unit()), c.installs);
    if (!c.installs) {
      EXPECT_NE(message.find((root / c.cacheFolder / "CMakeCache.txt").string()), std::string::npos) << message;
      EXPECT_NE(message.find("--from-build-tree"), std::string::npos) << message;
    }
  }
}

// The built program lies in its build tree, and says so unless told.
TEST_F(UserServiceTest, TheBuiltAgentInstallsOnlyWhenToldItIsABuild) {
  const fs::path binary = fs::canonical(test::HostBinary());
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  } cases[] = {
      {{"--install-user-service"}, 1, "lies in a CMake build tree"},
      {{"--from-build-tree"}, 2, "--from-build-tree goes only with --install-user-service"},
      {{"--uninstall-user-service", "--from-build-tree"}, 2, "--from-build-tree goes only with"},
      {{"--install-user-service", "--from-build-tree"}, 0, "wrote " + Unit().string()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {binary.string(), "agent"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::ProcessResult r = test::RunProcess(argv, "");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(fs::exists(Unit()), c.exitCode == 0) << c.args.back();
  }
  EXPECT_NE(test::ReadText(Unit()).find("ExecStart=\"" + binary.string() + "\" agent\n"), std::string::npos);
}

// systemd itself reads the unit and must find the program behind the quoting.
TEST_F(UserServiceTest, SystemdFindsTheProgram) {
  std::string analyze = Tool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  std::string message;
  fs::path program = Program("odd $dir %with spaces");
  ASSERT_TRUE(InstallUserService(program.string(), /*fromBuildTree=*/false, &message)) << message;
  auto verified = test::RunProcess({analyze, "verify", Unit().string()}, "");
  EXPECT_EQ(verified.exitCode, 0) << test::ReadText(Unit()) << verified.out << verified.err;

  // The same check notices a program that is not there, so the pass above means something.
  fs::remove(program);
  EXPECT_NE(test::RunProcess({analyze, "verify", Unit().string()}, "").exitCode, 0);
}

// GLib starts the autostart entry as a desktop session would, and the program gets its
// own path and "agent". ("%" stays out: GLib's check that the program exists does not
// read field codes.)
TEST_F(UserServiceTest, DesktopSessionStartsTheProgram) {
  std::string gio = Tool("gio");
  if (gio.empty()) GTEST_SKIP() << "gio is not installed";
  std::string message;
  fs::path program = Program("odd $dir `with` spaces");
  ASSERT_TRUE(InstallUserService(program.string(), /*fromBuildTree=*/false, &message)) << message;
  auto launched = test::RunProcess({gio, "launch", Desktop().string()}, "");
  ASSERT_EQ(launched.exitCode, 0) << test::ReadText(Desktop()) << launched.err;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test::ReadText(root / "ran").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(test::ReadText(root / "ran"), program.string() + "\nagent\n") << test::ReadText(Desktop());
}

}  // namespace
}  // namespace quor::host::trust
