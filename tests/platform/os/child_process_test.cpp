// Starting helper programs: a child waited for and one left on its own, both through the same
// fork and exec report, and what each tells its caller when the program cannot run.
#include "platform/os/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
 protected:
  // A file in the test's folder that is there but may not be run.
  std::string NotExecutable() {
    std::filesystem::path path = m_home.Root() / "not-a-program";
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), 0600);
    return path.string();
  }
  // What a program started on its own wrote to `name` in the test's folder, once it is there.
  std::string WaitForFile(const std::string& name) {
    std::filesystem::path path = m_home.Root() / name;
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }
  test::TempHome m_home;
};

// The two ways of starting refuse alike: nothing to run, or a program that cannot be run, the
// reason taken from the exec that failed in the child.
TEST_F(ChildProcessTest, ProgramsThatCannotRunAreRefusedWithTheReason) {
  const std::string notExecutable = NotExecutable();
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {
      {{}, "no program to run"},
      {{"/nonexistent/program"}, "cannot run /nonexistent/program: No such file or directory"},
      {{notExecutable}, "cannot run " + notExecutable + ": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    UniqueFd nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
    ChildProcess child;
    std::string error;
    EXPECT_FALSE(child.Start(c.argv, nothing.Get(), nothing.Get(), -1, &error));
    EXPECT_EQ(error, c.error);
    // Nothing is left running: the failed child is reaped.
    EXPECT_EQ(child.Wait(0ms), std::nullopt);
    error.clear();
    EXPECT_FALSE(StartDetached(c.argv, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(ChildProcessTest, AChildGivesItsExitStatusOrItsSignal) {
  UniqueFd nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
  struct Case {
    const char* script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}};
  for (const Case& c : cases) {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", c.script}, nothing.Get(), nothing.Get(), -1, &error)) << error;
    EXPECT_EQ(child.Wait(10s), c.status) << c.script;
  }
  ChildProcess running;
  ASSERT_TRUE(running.Start({"/bin/sleep", "30"}, nothing.Get(), nothing.Get(), -1, nullptr));
  std::string error;
  EXPECT_FALSE(running.Start({"/bin/true"}, nothing.Get(), nothing.Get(), -1, &error));
  EXPECT_EQ(error, "a child is already running");
  EXPECT_EQ(running.Wait(20ms), std::nullopt);
}

// A descriptor of ours that is not close-on-exec still does not reach the program, and
// neither does the host's ignored SIGPIPE nor a signal this thread blocks.
TEST_F(ChildProcessTest, AChildGetsNoDescriptorAndNoSignalStateOfOurs) {
  UniqueFd leaked(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked.Valid());
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  sigset_t blocked, mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &mask);
  // Each program reads its own state: a shell would block signals itself while it forks.
  std::string output, error;
  std::optional<int> leakedStatus =
      RunProgram({"/usr/bin/test", "-e", "/proc/self/fd/" + std::to_string(leaked.Get())}, 10s, &output, &error);
  std::optional<int> status =
      RunProgram({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, 10s, &output, &error);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(leakedStatus, 1) << error;
  EXPECT_EQ(status, 0) << error;
  EXPECT_EQ(output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// A program started on its own runs in a session of its own with /dev/null for its standard
// descriptors, and has been left to the system: this process has no child to wait for.
TEST_F(ChildProcessTest, ADetachedProgramRunsOnItsOwn) {
  const std::string out = (m_home.Root() / "detached").string();
  std::string error;
  ASSERT_TRUE(StartDetached({"/bin/sh", "-c",
                             "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                             "printf '%s\\n%s\\n' \"$fds\" \"$(cut -d' ' -f6 /proc/$$/stat)\" > \"$0.part\" && "
                             "mv \"$0.part\" \"$0\"",
                             out},
                            &error))
      << error;
  const std::string session = std::to_string(getsid(0));
  const std::string seen = WaitForFile("detached");
  EXPECT_EQ(seen.substr(0, 30), "/dev/null\n/dev/null\n/dev/null\n") << seen;
  EXPECT_NE(seen.substr(30), session + "\n") << seen;
  EXPECT_FALSE(seen.substr(30).empty()) << seen;
  const pid_t waited = waitpid(-1, nullptr, WNOHANG);
  const int why = errno;
  EXPECT_EQ(waited, -1);
  EXPECT_EQ(why, ECHILD);
}

TEST_F(ChildProcessTest, RunProgramGathersOutputAndErrorsAndStopsAProgramThatLingers) {
  std::string output, error;
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 4"}, 10s, &output, &error), 4) << error;
  EXPECT_EQ(output, "out\nerr\n");
  EXPECT_EQ(RunProgram({"/bin/sleep", "30"}, 100ms, &output, &error), std::nullopt);
  EXPECT_EQ(error, "/bin/sleep did not finish in time");
}

}  // namespace
}  // namespace quor::platform
