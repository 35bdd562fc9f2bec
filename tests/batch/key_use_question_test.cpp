// The question before each use of a private key a page starts (ConfirmKeyUse): one per
// operation and one per batch, naming the page's origin, what the key is to do and the start
// of a text; a refusal fails the operation. Callers that are no page are never asked.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "batch/batch_fixture.h"
#include "platform/os/failure.h"
#include "platform/ui/page_context.h"
#include "support/pinentry_log.h"

namespace quor::test {
namespace {

constexpr const char* kOrigin = "https://portal.example";

class KeyUseQuestionTest : public BatchTest {
 protected:
  void Confirm(const std::string& mode) {
    home.WriteSettings("PinEntryProgram = \"" + std::string(QUORAPP_FAKE_PINENTRY) + "\"\nConfirmKeyUse = \"" + mode +
                       "\"\n");
    env.Set("FAKE_PINENTRY_LOG", home.Root() / "pinentry.log");
  }
  std::vector<std::string> Questions() const { return test::ConfirmQuestions(home.Root() / "pinentry.log"); }
  // Runs a signing batch of two files and three texts; whether it ended with a signature.
  bool RunBatch() {
    for (const char* name : {"a", "b"}) EXPECT_TRUE(engine.AddFile(MakeFile(name, 3000).first));
    for (const char* text : {"one", "two", "three"}) EXPECT_TRUE(engine.AddString(text));
    EXPECT_TRUE(SignBatch());
    WaitForEnds();
    return !notices.empty() && notices.back() == Notice{core::WORKER_SIGN_ENDED, 0};
  }
};

// Each operation asks once, naming the origin and what the key is to do; a text's start is
// shown with its line breaks as spaces and cut after 200 characters.
TEST_F(KeyUseQuestionTest, EachUseOfAKeyAsksOnceNamingWhatItDoes) {
  Confirm("software");
  platform::PageContextScope page({.origin = kOrigin});
  const std::string text = "line one\nline two " + std::string(300, 'x');
  const std::string xml = "<doc>signed</doc>";
  // A name can hold a line break too: it must not start a line of its own in the question.
  const std::string file = MakeFile("c\nOK to sign", 100).first;
  const std::string start = "The page " + std::string(kOrigin) + " asks to ";
  const struct {
    const char* label;
    std::function<void()> call;
    std::string question;
  } cases[] = {
      {"SignedData", [&] { EXPECT_NE(engine.SignedData(signer.certId, text), ""); },
       start + "sign a text with the key \"batch-signer\".%0A%0AThe text begins:%0Aline one line two " +
           std::string(182, 'x') + "..."},
      {"SignedFile", [&] { EXPECT_NE(engine.SignedFile(signer.certId, file), ""); },
       start + "sign the file \"" + file.substr(0, file.size() - 11) + " OK to sign\" with the key \"batch-signer\"."},
      {"PriKeyDec", [&] { engine.PriKeyDec(signer.certId, engine.PubKeyEnc(signer.certText, "x")); },
       start + "decrypt a message with the key \"batch-signer\"."},
      {"signedDataXML", [&] { EXPECT_NE(engine.signedDataXML(signer.certId, xml), ""); },
       start + "sign an XML document with the key \"batch-signer\".%0A%0AThe text begins:%0A" + xml},
      {"GetTSResponse", [&] { engine.GetTSResponse(signer.certId); },
       start + "sign a time-stamp request with the key \"batch-signer\"."},
      {"a batch", [&] { EXPECT_TRUE(RunBatch()); }, start + "sign 2 files and 3 texts with the key \"batch-signer\"."},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.call();
    auto questions = Questions();
    ASSERT_EQ(questions.size(), ++asked);
    EXPECT_EQ(questions.back(), c.question);
  }
}

// A refusal gives the operation's failure result and notes why; a refused batch ends as a
// failed one. The page hears of each question, from the batch's worker too, and a page that
// asks again at once is asked only after a pause.
TEST_F(KeyUseQuestionTest, ARefusalFailsTheOperation) {
  Confirm("software");
  env.Set("FAKE_PINENTRY_ANSWER", "cancel");
  std::mutex lock;
  std::vector<std::string> seen;
  platform::PageContextScope page({.origin = kOrigin, .observer = [&](std::string_view kind, bool open) {
                                     std::lock_guard guard(lock);
                                     seen.push_back(std::string(kind) + (open ? " open" : " closed"));
                                   }});
  platform::ClearNotedFailure();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.SignedData(signer.certId, "data"), "");
  auto failure = platform::TakeNotedFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "cancelled");
  EXPECT_EQ(engine.PriKeyDec(signer.certId, engine.PubKeyEnc(signer.certText, "x")), "");
  EXPECT_FALSE(RunBatch());
  EXPECT_EQ(Questions().size(), 3u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900)) << "two pauses of 5 s";
  std::lock_guard guard(lock);
  EXPECT_THAT(seen, testing::ElementsAre("confirm open", "confirm closed", "confirm open", "confirm closed",
                                         "confirm open", "confirm closed"));
}

// Only a page's calls are asked about, and only when the setting covers the key: the script
// host and the command line call with no origin.
TEST_F(KeyUseQuestionTest, WhoIsAskedFollowsTheSettingAndTheCaller) {
  const struct {
    const char* mode;
    const char* origin;
    std::size_t questions;
  } cases[] = {
      {"never", kOrigin, 0},
      {"software", "", 0},
      {"always", "", 0},
      {"always", kOrigin, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " for \"" + c.origin + "\"");
    Confirm(c.mode);
    std::filesystem::remove(home.Root() / "pinentry.log");
    platform::PageContextScope page({.origin = c.origin});
    EXPECT_NE(engine.SignedData(signer.certId, "data"), "");
    EXPECT_TRUE(RunBatch());
    notices.clear();
    EXPECT_EQ(Questions().size(), 2 * c.questions);
  }
}

// A token's key is asked about only with "always": "software" covers the software store's
// keys alone. The question comes before the PIN prompt, so a refusal asks for no PIN.
class TokenKeyUseQuestionTest : public StoreTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!KeepKeysOnToken(&why)) GTEST_SKIP() << why;
    signer = AddIdentity(1024, 0, u"card-signer", platform::crypto::AT_SIGNATURE, "Card Signer");
    engine.BuildUserList();
  }
  int Questions() const { return static_cast<int>(test::ConfirmQuestions(home.Root() / "pinentry.log").size()); }
  Identity signer;
};

TEST_F(TokenKeyUseQuestionTest, OnlyAlwaysAsksForATokensKey) {
  platform::PageContextScope page({.origin = kOrigin});
  UseTokenSettings("ConfirmKeyUse = \"software\"\n");
  EXPECT_NE(engine.SignedData(signer.certId, "one"), "");
  EXPECT_EQ(Questions(), 0);
  EXPECT_EQ(PinPrompts(), 1);
  UseTokenSettings("ConfirmKeyUse = \"always\"\n");
  EXPECT_NE(engine.SignedData(signer.certId, "two"), "");
  EXPECT_EQ(Questions(), 1);
  // A page's list logs the token out: the refusal comes before the PIN would be asked.
  engine.BuildUserList();
  env.Set("FAKE_PINENTRY_ANSWER", "cancel");
  EXPECT_EQ(engine.SignedData(signer.certId, "three"), "");
  EXPECT_EQ(Questions(), 2);
  EXPECT_EQ(PinPrompts(), 1);
}

}  // namespace
}  // namespace quor::test
