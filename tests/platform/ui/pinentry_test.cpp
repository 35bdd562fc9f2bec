// The questions through a pinentry, asked of a stand-in that speaks Assuan as the real ones do.
#include "platform/ui/pinentry.h"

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

#include "platform/os/file_handle.h"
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

// Puts `fd` on standard input while it lives.
class StandardInput {
 public:
  explicit StandardInput(int fd) : m_saved(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StandardInput() { dup2(m_saved.Get(), STDIN_FILENO); }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

 private:
  UniqueFd m_saved;
};

class PinEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("FAKE_PINENTRY_LOG", Log().string());
    env.Set("FAKE_PINENTRY_STARTS", Starts().string());
    env.Set("FAKE_PINENTRY_ANSWER", "ok");
    env.Unset("FAKE_PINENTRY_PIN");
  }
  fs::path Log() const { return dir.Root() / "pinentry.log"; }
  fs::path Starts() const { return dir.Root() / "pinentry.starts"; }
  // What the program was told, without the descriptors it noted first.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const auto& l : Lines(Log()))
      if (l.rfind("FD ", 0) != 0) commands.push_back(l);
    return commands;
  }
  test::TempHome dir;
  // No terminal, whatever the tests run on: the program is then told of none.
  UniqueFd noTerminal{open("/dev/null", O_RDONLY | O_CLOEXEC)};
  StandardInput quietInput{noTerminal.Get()};
  test::ScopedEnv env;
};

TEST_F(PinEntryTest, ConfirmSetsUpAsksAndSaysGoodbye) {
  std::string error;
  EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow 100%\nof it?", kTimeout, &error), Confirmation::Allowed) << error;
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SETTITLE QuorApp", "SETDESC Allow 100%25%0Aof it?", "SETOK Allow",
                                                  "SETCANCEL Deny", "CONFIRM", "BYE"}));
  EXPECT_EQ(Lines(Starts()).size(), 1u);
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
  EXPECT_EQ(Lines(Starts()).size(), 1u) << "the stand-in never ran";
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

struct PinCase {
  const char* name;
  const char* mode;
  std::string pin;  // what the stand-in answers with
  PinAnswer expected;
  const char* problem;  // part of the error, when Failed
};

class GetPinTest : public PinEntryTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(GetPinTest, AnswersAsThePersonDid) {
  const PinCase& c = GetParam();
  env.Set("FAKE_PINENTRY_ANSWER", c.mode);
  env.Set("FAKE_PINENTRY_PIN", c.pin);
  SecretString pin("stale");
  std::string error;
  EXPECT_EQ(GetPinWithPinEntry(kFake, {"Token", "Unlock \"Work\"", "PIN:", ""}, kTimeout, &pin, &error), c.expected)
      << error;
  if (c.expected == PinAnswer::Given) {
    EXPECT_EQ(pin.Reveal(), c.pin);
  } else {
    EXPECT_EQ(pin.Reveal(), "stale") << "no part of an unfinished answer is handed out";
  }
  if (c.expected == PinAnswer::Failed) {
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
  if (!c.pin.empty()) {
    EXPECT_EQ(error.find(c.pin), std::string::npos) << "the PIN is never put in an error";
  }
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetPinTest,
    ::testing::Values(
        PinCase{"Digits", "ok", "123456", PinAnswer::Given, ""},
        PinCase{"PercentSpacesAndUtf8", "ok", " 50% \xC3\xA4\xE2\x9C\x93 pin ", PinAnswer::Given, ""},
        PinCase{"LineEndsAndEscapeLookalike", "ok", "a\r\nb%0A", PinAnswer::Given, ""},
        PinCase{"Empty", "ok", "", PinAnswer::Given, ""},
        // "D " and its line end make the longest line Assuan allows.
        PinCase{"LongestLine", "ok", std::string(997, 'x'), PinAnswer::Given, ""},
        PinCase{"TwoDataLines", "split", std::string(1500, '7') + "%", PinAnswer::Given, ""},
        PinCase{"Cancelled", "cancel", "1234", PinAnswer::Cancelled, ""},
        PinCase{"NoDisplay", "error", "1234", PinAnswer::Failed, "No display"},
        PinCase{"QuitsAtOnce", "quit", "1234", PinAnswer::Failed, "ended without answering"},
        PinCase{"NotAssuan", "noise", "1234", PinAnswer::Failed, "makes no sense"},
        PinCase{"OverlongDataLine", "ok", std::string(998, 'x'), PinAnswer::Failed, "longer than the protocol"},
        PinCase{"OverlongOnceEscaped", "ok", std::string(400, '%'), PinAnswer::Failed, "longer than the protocol"},
        PinCase{"EndlessData", "flood", "", PinAnswer::Failed, "more data than a PIN"},
        PinCase{"BrokenEscape", "badescape", "", PinAnswer::Failed, "broken escape"},
        PinCase{"DataWithoutOk", "halfpin", "1234", PinAnswer::Failed, "ended without answering"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every command gets exactly one OK or ERR: a program whose final lines do not line up with
// the commands sent answered something else, and neither its yes nor its PIN counts.
struct ExchangeCase {
  const char* name;
  const char* mode;
  int extraOk;  // OK lines nobody asked for
  bool late;    // sent after the first answer, with a pause, rather than with the greeting
  bool chatty;  // a comment and a status line before every answer
  Confirmation confirm;
  PinAnswer pin;
};

class AssuanExchangeTest : public PinEntryTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(AssuanExchangeTest, EachCommandGetsItsOwnAnswer) {
  const ExchangeCase& c = GetParam();
  env.Set("FAKE_PINENTRY_ANSWER", c.mode);
  env.Set("FAKE_PINENTRY_PIN", "2468");
  env.Set("FAKE_PINENTRY_EXTRA_OK", std::to_string(c.extraOk));
  if (c.late) env.Set("FAKE_PINENTRY_EXTRA_LATE", "1");
  if (c.chatty) env.Set("FAKE_PINENTRY_CHATTY", "1");
  std::string error;
  EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow?", kTimeout, &error), c.confirm) << error;
  EXPECT_EQ(!error.empty(), c.confirm == Confirmation::Failed) << error;
  error.clear();
  SecretString pin("stale");
  EXPECT_EQ(GetPinWithPinEntry(kFake, {"", "Unlock", "", ""}, kTimeout, &pin, &error), c.pin) << error;
  EXPECT_EQ(pin.Reveal(), c.pin == PinAnswer::Given ? "2468" : "stale");
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssuanExchangeTest,
    ::testing::Values(
        ExchangeCase{"CommentsAndStatusLines", "ok", 0, false, true, Confirmation::Allowed, PinAnswer::Given},
        ExchangeCase{"CancelWithCommentsAndStatusLines", "cancel", 0, false, true, Confirmation::Denied,
                     PinAnswer::Cancelled},
        ExchangeCase{"ExtraOkAfterGreetingThenCancel", "cancel", 1, false, false, Confirmation::Failed,
                     PinAnswer::Failed},
        ExchangeCase{"ManyExtraOksThenCancel", "cancel", 6, false, false, Confirmation::Failed, PinAnswer::Failed},
        ExchangeCase{"ExtraOkThenYes", "ok", 1, false, false, Confirmation::Failed, PinAnswer::Failed},
        ExchangeCase{"ExtraOkLaterThenCancel", "cancel", 1, true, false, Confirmation::Failed, PinAnswer::Failed},
        ExchangeCase{"ExtraOksLaterAmongChatter", "cancel", 2, true, true, Confirmation::Failed, PinAnswer::Failed},
        ExchangeCase{"OtherError", "error", 0, false, true, Confirmation::Failed, PinAnswer::Failed},
        ExchangeCase{"ClosesBeforeGreeting", "quit", 0, false, false, Confirmation::Failed, PinAnswer::Failed},
        ExchangeCase{"ClosesAfterPin", "halfpin", 0, false, false, Confirmation::Allowed, PinAnswer::Failed},
        ExchangeCase{"ClosesAfterAnsweringWithoutGoodbye", "okquit", 0, false, false, Confirmation::Allowed,
                     PinAnswer::Given}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinEntryTest, GetPinSendsTheRequestEscapedAndLeavesEmptyPartsToTheProgram) {
  struct {
    PinRequest request;
    std::vector<std::string> commands;
  } cases[] = {
      {{"Token 50%", "Sign with \"Work\" on \xC3\xA4-token\r\nfor https://a.example", "PIN:", ""},
       {"SETTITLE Token 50%25", "SETDESC Sign with \"Work\" on \xC3\xA4-token%0D%0Afor https://a.example",
        "SETPROMPT PIN:", "GETPIN", "BYE"}},
      {{"", "Unlock", "", ""}, {"SETDESC Unlock", "GETPIN", "BYE"}},
      {{"", "Unlock", "", "Wrong PIN.\n100% sure"},
       {"SETDESC Unlock", "SETERROR Wrong PIN.%0A100%25 sure", "GETPIN", "BYE"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Log());
    std::filesystem::remove(Starts());
    SecretString pin;
    std::string error;
    EXPECT_EQ(GetPinWithPinEntry(kFake, c.request, kTimeout, &pin, &error), PinAnswer::Given) << error;
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(Lines(Starts()).size(), 1u);
  }
}

// On a terminal the program learns which one and its type, so that a terminal pinentry can
// ask there, for both questions; without one it hears of none.
TEST_F(PinEntryTest, ATerminalOnStandardInputIsNamedToTheProgram) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.Valid());
  ASSERT_EQ(grantpt(master.Get()), 0);
  ASSERT_EQ(unlockpt(master.Get()), 0);
  const std::string name = ptsname(master.Get());
  UniqueFd terminal(open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal.Valid());
  env.Set("TERM", "xterm-test");
  const struct {
    const char* label;
    int input;
    std::vector<std::string> options;
  } cases[] = {
      {"a terminal", terminal.Get(), {"OPTION ttyname=" + name, "OPTION ttytype=xterm-test"}},
      {"no terminal", noTerminal.Get(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StandardInput input(c.input);
    std::filesystem::remove(Log());
    SecretString pin;
    std::string error;
    EXPECT_EQ(GetPinWithPinEntry(kFake, {"", "Unlock", "", ""}, kTimeout, &pin, &error), PinAnswer::Given) << error;
    EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow?", kTimeout, &error), Confirmation::Allowed) << error;
    std::vector<std::string> expected = c.options;
    expected.insert(expected.end(), {"SETDESC Unlock", "GETPIN", "BYE"});
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    expected.insert(expected.end(),
                    {"SETTITLE QuorApp", "SETDESC Allow?", "SETOK Allow", "SETCANCEL Deny", "CONFIRM", "BYE"});
    EXPECT_EQ(Commands(), expected);
  }
}

TEST_F(PinEntryTest, ProgramThatCannotRunFailsBothQuestions) {
  fs::path notExecutable = dir.Root() / "pinentry.txt";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  for (const std::string& program : {std::string("quorapp-no-such-pinentry"), notExecutable.string()}) {
    std::string error;
    EXPECT_EQ(ConfirmWithPinEntry(program, "Allow?", kTimeout, &error), Confirmation::Failed);
    EXPECT_NE(error.find(program), std::string::npos) << error;
    error.clear();
    SecretString pin;
    EXPECT_EQ(GetPinWithPinEntry(program, {"", "Unlock", "", ""}, kTimeout, &pin, &error), PinAnswer::Failed);
    EXPECT_NE(error.find(program), std::string::npos) << error;
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(PinEntryTest, UnansweredQuestionsEndAtTheTimeout) {
  env.Set("FAKE_PINENTRY_ANSWER", "hang");
  constexpr milliseconds kShort{1500};
  auto start = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_EQ(ConfirmWithPinEntry(kFake, "Allow?", kShort, &error), Confirmation::Failed);
  EXPECT_NE(error.find("in time"), std::string::npos) << error;
  error.clear();
  SecretString pin;
  EXPECT_EQ(GetPinWithPinEntry(kFake, {"", "Unlock", "", ""}, kShort, &pin, &error), PinAnswer::Failed);
  EXPECT_NE(error.find("in time"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(NoChildLeft());
}

// The real pinentry-curses takes the settings and then, with no terminal on the socket it
// was given, cannot ask: its status lines pass and its error arrives as the reason.
TEST_F(PinEntryTest, RealPinEntryWithoutATerminalFailsWithItsReason) {
  const std::string program = "/usr/bin/pinentry-curses";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  env.Unset("GPG_TTY");
  const std::string cannotAsk = "the pinentry program could not ask: ";
  SecretString pin("stale");
  std::string error;
  EXPECT_EQ(GetPinWithPinEntry(program, {"Token 50%", "Unlock \"Work\"\nto sign", "PIN:", ""}, kTimeout, &pin, &error),
            PinAnswer::Failed);
  EXPECT_EQ(error.rfind(cannotAsk, 0), 0u) << error;
  EXPECT_EQ(pin.Reveal(), "stale");
  error.clear();
  EXPECT_EQ(ConfirmWithPinEntry(program, "Allow 100%\nof it?", kTimeout, &error), Confirmation::Failed);
  EXPECT_EQ(error.rfind(cannotAsk, 0), 0u) << error;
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
