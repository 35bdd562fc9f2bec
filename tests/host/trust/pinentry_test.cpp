// The question to the person, through a pinentry that stands in for the real one.
#include "host/trust/pinentry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "host/trust/origin_approval.h"
#include "platform/file_handle.h"
#include "platform/settings.h"
#include "scoped_env.h"
#include "support/temp_home.h"

namespace quor::host::trust {
namespace {

namespace fs = std::filesystem;

std::string FakePinEntry() { return QUORAPP_TRUST_TEST_DIR "/fake_pinentry.py"; }

// Every child this process started has been waited for.
bool NoChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

class PinEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.WriteSettings("PinEntryProgram = \"" + FakePinEntry() + "\"\n");
    env.Set("FAKE_PINENTRY_LOG", Log().string());
  }
  fs::path Log() const { return home.Root() / "pinentry.log"; }
  std::vector<std::string> LogLines() const {
    std::ifstream in(Log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const auto& l : LogLines())
      if (l.rfind("FD ", 0) != 0) commands.push_back(l);
    return commands;
  }
  test::TempHome home;
  test::ScopedEnv env;
};

TEST_F(PinEntryTest, AllowedAsksOnceWithTheOriginInTheDescription) {
  env.Set("FAKE_PINENTRY_ANSWER", "ok");
  std::string error = "stale";
  EXPECT_TRUE(AskPerson("https://portal.example.com:8443", &error));
  EXPECT_EQ(error, "");
  auto commands = Commands();
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(commands[0], "SETTITLE QuorApp");
  EXPECT_EQ(commands[1].rfind("SETDESC ", 0), 0u);
  EXPECT_NE(commands[1].find("https://portal.example.com:8443"), std::string::npos);
  EXPECT_NE(commands[1].find("certificates and keys"), std::string::npos);
  // Line ends travel escaped: the description is one Assuan line.
  EXPECT_NE(commands[1].find("%0A"), std::string::npos);
  EXPECT_EQ(commands[2], "SETOK Allow");
  EXPECT_EQ(commands[3], "SETCANCEL Deny");
  EXPECT_EQ(commands[4], "CONFIRM");
  EXPECT_EQ(commands[5], "BYE");
  EXPECT_TRUE(NoChildLeft());
  // Asking approves nothing by itself; keeping the answer is the caller's step.
  EXPECT_FALSE(IsApproved("https://portal.example.com:8443"));
}

struct AnswerCase {
  const char* name;
  const char* mode;
  bool wantsError;  // false: the person said no
};

class PinEntryAnswerTest : public PinEntryTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(PinEntryAnswerTest, AnythingButOkRefuses) {
  env.Set("FAKE_PINENTRY_ANSWER", GetParam().mode);
  std::string error;
  EXPECT_FALSE(AskPerson("https://portal.example.com", &error));
  EXPECT_EQ(!error.empty(), GetParam().wantsError) << error;
  EXPECT_FALSE(LogLines().empty()) << "the stand-in never ran";
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinEntryAnswerTest,
    ::testing::Values(AnswerCase{"Cancel", "cancel", false}, AnswerCase{"NoDisplay", "error", true},
                      AnswerCase{"QuitsAtOnce", "quit", true}, AnswerCase{"NotAssuan", "noise", true},
                      AnswerCase{"OverlongLine", "long", true}, AnswerCase{"DataLine", "data", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinEntryTest, MissingProgramIsAnError) {
  home.WriteSettings("PinEntryProgram = \"quorapp-no-such-pinentry\"\n");
  std::string error;
  EXPECT_FALSE(AskPerson("https://portal.example.com", &error));
  EXPECT_NE(error.find("quorapp-no-such-pinentry"), std::string::npos) << error;
}

TEST_F(PinEntryTest, ProgramThatCannotBeExecutedIsAnError) {
  fs::path notExecutable = home.Root() / "pinentry.txt";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  home.WriteSettings("PinEntryProgram = \"" + notExecutable.string() + "\"\n");
  std::string error;
  EXPECT_FALSE(AskPerson("https://portal.example.com", &error));
  EXPECT_NE(error, "");
  EXPECT_TRUE(NoChildLeft());
}

// An origin that could carry its own Assuan lines never reaches the program.
TEST_F(PinEntryTest, ImplausibleOriginAsksNobody) {
  env.Set("FAKE_PINENTRY_ANSWER", "ok");
  std::string error;
  EXPECT_FALSE(AskPerson("https://a.example\nCONFIRM", &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(fs::exists(Log()));
}

// A descriptor the host opened without close-on-exec (a library's, say) stays out of the
// program.
TEST_F(PinEntryTest, ProgramInheritsOnlyItsStandardStreams) {
  env.Set("FAKE_PINENTRY_ANSWER", "ok");
  fs::path marker = home.Root() / "leak-marker";
  std::ofstream(marker) << "x";
  platform::UniqueFd leaky(open(marker.c_str(), O_RDONLY));
  ASSERT_TRUE(leaky.Valid());
  std::string error;
  EXPECT_TRUE(AskPerson("https://portal.example.com", &error)) << error;
  bool sawStdin = false;
  for (const auto& l : LogLines()) {
    EXPECT_EQ(l.find("leak-marker"), std::string::npos) << l;
    sawStdin = sawStdin || l.rfind("FD 0 socket:", 0) == 0;
  }
  EXPECT_TRUE(sawStdin);
}

TEST_F(PinEntryTest, UnansweredQuestionEndsAtTheTimeout) {
  env.Set("FAKE_PINENTRY_ANSWER", "hang");
  std::string error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConfirmWithPinEntry(FakePinEntry(), "Allow?", std::chrono::milliseconds(1500), &error),
            Confirmation::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(error.find("in time"), std::string::npos) << error;
  EXPECT_TRUE(NoChildLeft());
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
}  // namespace quor::host::trust
