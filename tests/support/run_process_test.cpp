// The runner every end-to-end test uses: arguments and environment reach the program as
// given, and a program that misbehaves fails its test instead of taking the test down.
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/tools.h"

namespace quor::test {
namespace {

TEST(RunProcess, ArgumentsArriveAsTheyAreWithoutAShell) {
  auto r = RunProcess({ProgramOnPath("printf"), "[%s]", "a b", "'quoted'", "$HOME", "*", ""}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "[a b]['quoted'][$HOME][*][]");
}

TEST(RunProcess, InputOutputAndErrorAreKeptApart) {
  std::string input(200000, 'x');  // more than a pipe holds
  auto r = RunProcess({ProgramOnPath("sh"), "-c", "cat; echo oops >&2; exit 3"}, input);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunProcess, EnvironmentAdditionsReplaceOrAdd) {
  auto r = RunProcess({ProgramOnPath("env")}, "", {{"HOME", "/elsewhere"}, {"QUOR_RUN_TEST", "a=b c"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> home, added;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("HOME=", 0) == 0) home.push_back(line);
    if (line.rfind("QUOR_RUN_TEST=", 0) == 0) added.push_back(line);
  }
  EXPECT_EQ(home, std::vector<std::string>{"HOME=/elsewhere"});
  EXPECT_EQ(added, std::vector<std::string>{"QUOR_RUN_TEST=a=b c"});
  EXPECT_NE(r.out.find("PATH="), std::string::npos) << "the rest of the environment is kept";
}

// Writing to a pipe nobody reads raises SIGPIPE, which would end the whole test binary.
TEST(RunProcess, AChildThatLeavesItsInputUnreadEndsNormally) {
  auto r = RunProcess({ProgramOnPath("true")}, std::string(1 << 20, 'x'));
  EXPECT_EQ(r.exitCode, 0);
}

TEST(RunProcess, AMissingProgramGivesExitCode127) {
  EXPECT_EQ(RunProcess({"/nonexistent/program"}, "").exitCode, 127);
  EXPECT_EQ(RunProcess({}, "").exitCode, -1);
}

TEST(RunProcess, ASignalIsReportedAs128PlusItsNumber) {
  EXPECT_EQ(RunProcess({ProgramOnPath("sh"), "-c", "kill -TERM $$"}, "").exitCode, 128 + SIGTERM);
}

}  // namespace
}  // namespace quor::test
