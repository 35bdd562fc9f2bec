// The question through a pinentry, asked of a stand-in that speaks Assuan as the real ones do.
#include "platform/pinentry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kFake = QUORAPP_FAKE_PINENTRY;
// Generous: a loaded machine starting Python must not look like a pinentry that hangs.
constexpr milliseconds kTimeout{30000};

// Every child this process started has been waited for.
bool NoChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PinEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("FAKE_PINENTRY_LOG", Log().string());
    env.Set("FAKE_PINENTRY_ANSWER", "ok");
  }
  fs::path Log() const { return dir.Root() / "pinentry.log"; }
  // What the program was told, without the descriptors it noted first.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const auto& l : Lines(Log()))
      if (l.rfind("FD ", 0) != 0) commands.push_back(l);
    return commands;
  }
  test::TempHome dir;
  test::ScopedEnv env;
};

TEST_F(PinEntryTest, ConfirmSetsUpAsksAndSaysGoodbye) {
  std::string error;
  EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow 100%\nof it?", kTimeout, &error), Confirmation::Allowed) << error;
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SETTITLE QuorApp", "SETDESC Allow 100%25%0Aof it?", "SETOK Allow",
                                                  "SETCANCEL Deny", "CONFIRM", "BYE"}));
  EXPECT_TRUE(NoChildLeft());
}

struct ConfirmCase {
  const char* name;
  const char* mode;
  Confirmation expected;
};

class ConfirmAnswerTest : public PinEntryTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmAnswerTest, OnlyOkAllowsAndOnlyTheKnownCancelIsTheirNo) {
  env.Set("FAKE_PINENTRY_ANSWER", GetParam().mode);
  std::string error;
  EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow?", kTimeout, &error), GetParam().expected);
  EXPECT_EQ(!error.empty(), GetParam().expected == Confirmation::Failed) << error;
  EXPECT_FALSE(Lines(Log()).empty()) << "the stand-in never ran";
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(Table, ConfirmAnswerTest,
                         ::testing::Values(ConfirmCase{"Cancel", "cancel", Confirmation::Denied},
                                           ConfirmCase{"NoDisplay", "error", Confirmation::Failed},
                                           ConfirmCase{"QuitsAtOnce", "quit", Confirmation::Failed},
                                           ConfirmCase{"NotAssuan", "noise", Confirmation::Failed},
                                           ConfirmCase{"OverlongLine", "long", Confirmation::Failed},
                                           ConfirmCase{"DataLine", "data", Confirmation::Failed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinEntryTest, ProgramThatCannotRunFails) {
  fs::path notExecutable = dir.Root() / "pinentry.txt";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  for (const std::string& program : {std::string("quorapp-no-such-pinentry"), notExecutable.string()}) {
    std::string error;
    EXPECT_EQ(ConfirmWithPinEntry(program, "Allow?", kTimeout, &error), Confirmation::Failed);
    EXPECT_NE(error.find(program), std::string::npos) << error;
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(PinEntryTest, UnansweredQuestionEndsAtTheTimeout) {
  env.Set("FAKE_PINENTRY_ANSWER", "hang");
  constexpr milliseconds kShort{1500};
  auto start = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow?", kShort, &error), Confirmation::Failed);
  EXPECT_NE(error.find("in time"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(NoChildLeft());
}

// A descriptor the host opened without close-on-exec (a library's, say) stays out of the
// program.
TEST_F(PinEntryTest, ProgramInheritsOnlyItsStandardStreams) {
  fs::path marker = dir.Root() / "leak-marker";
  std::ofstream(marker) << "x";
  UniqueFd leaky(open(marker.c_str(), O_RDONLY));
  ASSERT_TRUE(leaky.Valid());
  std::string error;
  EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow?", kTimeout, &error), Confirmation::Allowed) << error;
  bool sawStdin = false;
  for (const auto& l : Lines(Log())) {
    EXPECT_EQ(l.find("leak-marker"), std::string::npos) << l;
    sawStdin = sawStdin || l.rfind("FD 0 socket:", 0) == 0;
  }
  EXPECT_TRUE(sawStdin);
}

TEST(AssuanEscapeTest, PercentAndLineEndsAreEscaped) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"100%", "100%25"},
      {"a\r\nb", "a%0D%0Ab"},
      {"%0A", "%250A"},
  };
  for (const auto& c : cases) EXPECT_EQ(AssuanEscape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quor::platform
