// What a token's PIN prompt tells the person, and why a call that needed it failed: a wrong
// PIN is named in the next prompt with the token's own warning, a locked PIN is not asked
// for, and each failure leaves its reason noted on the calling thread.
#include <gmock/gmock.h>

#include <fstream>
#include <string>
#include <vector>

#include "cert/store_fixture.h"
#include "platform/os/failure.h"
#include "platform/ui/page_context.h"

namespace quor::test {
namespace {

using platform::crypto::AT_SIGNATURE;

class PinPromptTest : public StoreTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!KeepKeysOnToken(&why)) GTEST_SKIP() << why;
    signer = AddIdentity(1024, 0, u"signer", AT_SIGNATURE, "Signer");
  }

  // The token reached through the module that makes its PIN look locked or at its last try.
  void UsePinStateModule() {
    env.Set("PIN_STATE_PKCS11_TARGET", tokens->ModulePath());
    home.WriteSettings("Pkcs11Modules = [\"" + std::string(QUORAPP_PIN_STATE_MODULE) + "\"]\nPinEntryProgram = \"" +
                       std::string(QUORAPP_FAKE_PINENTRY) + "\"\n");
  }

  // What each PIN prompt was told, one entry of commands per GETPIN.
  std::vector<std::string> Prompts() const {
    std::vector<std::string> prompts;
    std::string current;
    std::ifstream in(home.Root() / "pinentry.log");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SET", 0) == 0) current += line + "\n";
      if (line == "GETPIN") prompts.push_back(std::exchange(current, ""));
    }
    return prompts;
  }

  // Signs as a page of its own, so that a cancel holds back no other case's prompt; the
  // reason it failed, or "" when it worked.
  std::string SignFailure(const void* page) {
    platform::PageContext context = platform::CurrentPageContext();
    context.caller = page;
    platform::PageContextScope scope(std::move(context));
    platform::ClearNotedFailure();
    bool signedIt = !engine.SignedData(signer.certId, "data").empty();
    auto failure = platform::TakeNotedFailure();
    EXPECT_EQ(signedIt, !failure) << (failure ? failure->message : "");
    lastMessage = failure ? failure->message : "";
    return failure ? failure->code : "";
  }

  Identity signer;
  std::string lastMessage;  // the sentence of the last failure SignFailure saw
};

// A wrong PIN fails its call alone; the next prompt says it was wrong and, since SoftHSM2
// then flags its count low, that few tries are left. The right PIN then works, and a later
// prompt carries no error.
TEST_F(PinPromptTest, WrongPinIsNamedInTheNextPrompt) {
  engine.BuildUserList();
  const int page = 0;
  env.Set("FAKE_PINENTRY_PIN", "wr0ng-PIN");
  EXPECT_EQ(SignFailure(&page), "wrong-pin");
  EXPECT_EQ(lastMessage, "The PIN of the token \"QuorApp Test\" was wrong. Only a few tries are left.");
  env.Set("FAKE_PINENTRY_PIN", kTokenPin);
  EXPECT_EQ(SignFailure(&page), "");
  // A page's list initialises the module again: a new login, after a right PIN.
  engine.BuildUserList();
  EXPECT_EQ(SignFailure(&page), "");

  auto prompts = Prompts();
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_THAT(prompts[0], testing::Not(testing::HasSubstr("SETERROR")));
  EXPECT_THAT(prompts[1], testing::HasSubstr("SETERROR Wrong PIN. Only a few tries are left.\n"));
  EXPECT_THAT(prompts[1], testing::HasSubstr("SETDESC Enter the PIN of the token \"QuorApp Test\""));
  EXPECT_THAT(prompts[2], testing::Not(testing::HasSubstr("SETERROR")));
}

// How the token's PIN stands decides whether it is asked for, what the prompt warns of and
// the reason noted. Nothing is tried again by itself.
TEST_F(PinPromptTest, PinStateDecidesThePromptAndTheReason) {
  UsePinStateModule();
  const struct {
    const char* label;
    const char* state;   // PIN_STATE_PKCS11
    const char* answer;  // the fake pinentry's
    const char* pin;
    const char* code;     // noted, "" when the signature worked
    const char* warning;  // in the prompt's SETERROR; nullptr when not asked at all
  } cases[] = {
      {"locked by its flags: not asked", "locked", "ok", kTokenPin, "pin-locked", nullptr},
      {"a login answered locked", "refuses", "ok", kTokenPin, "pin-locked", ""},
      {"the last try, wrong", "final", "ok", "0000", "wrong-pin", "This is the last try before the PIN locks."},
      {"the last try after a wrong one, cancelled", "final", "cancel", kTokenPin, "cancelled",
       "Wrong PIN. This is the last try before the PIN locks."},
      // The last PIN given was wrong, and SoftHSM2 has flagged its count low since.
      {"the right PIN", "", "ok", kTokenPin, "", "Wrong PIN. Only a few tries are left."},
  };
  const int pages[std::size(cases)] = {};
  engine.BuildUserList();
  std::size_t asked = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    env.Set("PIN_STATE_PKCS11", c.state);
    env.Set("FAKE_PINENTRY_ANSWER", c.answer);
    env.Set("FAKE_PINENTRY_PIN", c.pin);
    EXPECT_EQ(SignFailure(&pages[i]), c.code);
    auto prompts = Prompts();
    if (!c.warning) {
      EXPECT_EQ(prompts.size(), asked) << "a locked PIN was asked for";
      continue;
    }
    ASSERT_EQ(prompts.size(), ++asked);
    const std::string& prompt = prompts.back();
    if (*c.warning)
      EXPECT_THAT(prompt, testing::HasSubstr("SETERROR " + std::string(c.warning) + "\n"));
    else
      EXPECT_THAT(prompt, testing::Not(testing::HasSubstr("SETERROR")));
  }
}

// The page is told while the PIN prompt is open, and that it closed, whether or not the PIN
// was right; a prompt never asked is never told.
TEST_F(PinPromptTest, ObserverSeesEachPromptOpenAndClose) {
  UsePinStateModule();
  engine.BuildUserList();
  std::vector<std::string> seen;
  platform::PageContextScope observer({.observer = [&](std::string_view kind, bool open) {
    seen.push_back(std::string(kind) + (open ? " open" : " closed"));
  }});
  const int first = 0, second = 0;
  env.Set("PIN_STATE_PKCS11", "locked");
  EXPECT_EQ(SignFailure(&first), "pin-locked");
  EXPECT_THAT(seen, testing::IsEmpty());
  env.Set("PIN_STATE_PKCS11", "");
  env.Set("FAKE_PINENTRY_PIN", "0000");
  EXPECT_EQ(SignFailure(&first), "wrong-pin");
  env.Set("FAKE_PINENTRY_PIN", kTokenPin);
  EXPECT_EQ(SignFailure(&second), "");
  EXPECT_THAT(seen, testing::ElementsAre("pin open", "pin closed", "pin open", "pin closed"));
}

}  // namespace
}  // namespace quor::test
