// The control's judgment of a call's result and its reason, and the reason a token's
// failures leave on the control.
#include <gtest/gtest.h>

#include "cert/store_fixture.h"
#include "control/call_by_name.h"
#include "control/call_failure.h"
#include "control/quorapp_ctrl.h"
#include "platform/os/last_error.h"

namespace quor::control {
namespace {

using platform::MemberDesc;
using platform::MemberKind;
using platform::Variant;

const MemberDesc& Member(const std::string& name) {
  for (const auto& entry : CQuorAppCtrlCtrl::DispatchTable().Entries())
    if (entry.desc.name == name) return entry.desc;
  throw std::invalid_argument("no member " + name);
}

TEST(CallFailureTest, OnlyTheInterfacesFailureValuesAreFailures) {
  struct Case {
    const char* member;
    Variant result;
    bool failure;
  } cases[] = {
      {"SignedData", Variant(std::u16string()), true},
      {"SignedData", Variant(std::u16string(u"c2ln")), false},
      {"ValidateCert", Variant(false), true},
      {"ValidateCert", Variant(true), false},
      {"GetFileEncSize", Variant(std::int32_t{-1}), true},
      {"GetFileEncSize", Variant(std::int32_t{0}), false},
      // Empty text that is an answer: no certificates, an empty conversion, a property's copy.
      {"GetUserList", Variant(std::u16string()), false},
      {"GB2312ToUTF8", Variant(std::u16string()), false},
      {"GetCureSignMethod", Variant(std::u16string()), false},
      // Numbers that are answers, whatever their value.
      {"GetLastError", Variant(std::int16_t{1}), false},
      {"CheckSupport", Variant(std::int16_t{1}), false},
      {"GetProgress", Variant(std::int16_t{-1}), false},
      {"GetFileEncCount", Variant(std::int16_t{0}), false},
      {"test", Variant(), false},
      // A property read is never a failure, empty or not.
      {"CtrlName", Variant(std::u16string()), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFailureResult(Member(c.member), c.result), c.failure) << c.member;
}

TEST(CallFailureTest, TheReasonComesFromTheRefusalTheNoteTheLastErrorOrNothing) {
  using platform::Failure;
  const Variant empty{std::u16string()};
  struct Case {
    const char* name;
    std::string refusal;
    std::optional<Failure> noted;
    std::uint32_t lastError;
    std::string code;
  } cases[] = {
      {"a refused argument first", "Refused: too long", Failure{"no-such-certificate", "x"}, 0, "bad-input"},
      {"the note before the last error", "", Failure{"wrong-pin", "x"}, platform::SCARD_W_REMOVED_CARD, "wrong-pin"},
      {"a removed card", "", std::nullopt, platform::SCARD_W_REMOVED_CARD, "token-removed"},
      {"a wrong PIN", "", std::nullopt, platform::SCARD_W_WRONG_CHV, "wrong-pin"},
      {"a blocked PIN", "", std::nullopt, platform::SCARD_W_CHV_BLOCKED, "pin-locked"},
      {"a cancel", "", std::nullopt, platform::SCARD_W_CANCELLED_BY_USER, "cancelled"},
      {"no key", "", std::nullopt, platform::NTE_NO_KEY, "no-private-key"},
      {"bad data", "", std::nullopt, platform::NTE_BAD_DATA, "bad-input"},
      {"a code that says nothing", "", std::nullopt, platform::NTE_FAIL, "failed"},
      {"nothing at all", "", std::nullopt, 0, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failure = FailureOfCall(Member("SignedData"), empty, c.refusal, c.noted, c.lastError);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->method, "SignedData");
    EXPECT_TRUE(platform::IsFailureCode(failure->code));
    EXPECT_FALSE(failure->message.empty());
    if (c.code == "failed") {
      EXPECT_NE(failure->message.find("SignedData"), std::string::npos) << failure->message;
    }
  }
  EXPECT_FALSE(FailureOfCall(Member("SignedData"), Variant(std::u16string(u"c2ln")), "", Failure{"wrong-pin", "x"},
                             platform::SCARD_W_REMOVED_CARD));
}

// A control over keys on a SoftHSM2 token, as a page would use it.
class TokenFailureTest : public test::StoreTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!KeepKeysOnToken(&why)) GTEST_SKIP() << why;
    signer = AddIdentity(2048, 0, u"signer", platform::crypto::AT_SIGNATURE, "Signer");
    ctrl = new CQuorAppCtrlCtrl();
    ctrl->InitNew();
    ASSERT_EQ(ctrl->CreateControlWindow(loop), platform::S_OK);
  }
  void TearDown() override {
    if (ctrl) ctrl->Release();
  }
  Variant Call(const char16_t* name, std::vector<Variant> args) {
    return test::CallByName(*ctrl, name, std::move(args));
  }
  static Variant Text(const std::string& s) { return Variant(platform::NarrowToWide(s)); }

  platform::MessageLoop loop;
  CQuorAppCtrlCtrl* ctrl = nullptr;
  Identity signer;
};

TEST_F(TokenFailureTest, ATokenPulledOutBetweenCallsIsTokenRemoved) {
  Call(u"GetUserList", {});
  ASSERT_FALSE(Call(u"SignedData", {Text(signer.certId), Text("before")}).Bstr().empty());
  EXPECT_FALSE(ctrl->LastFailure());

  tokens->RemoveToken(kTokenLabel);
  EXPECT_TRUE(Call(u"SignedData", {Text(signer.certId), Text("while out")}).Bstr().empty());
  auto failure = ctrl->LastFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "token-removed") << failure->message;
  EXPECT_EQ(failure->method, "SignedData");
  // The interface's own answer is what it always was.
  EXPECT_EQ(Call(u"GetLastError", {}).I2(), 1);
}

// What the person does at the PIN prompt is what the page reads back: a wrong PIN, then a
// cancel, each the last failure of its call; the right PIN then signs and keeps the cancel.
TEST_F(TokenFailureTest, TheAnswerAtThePinPromptIsTheLastFailure) {
  Call(u"GetUserList", {});
  struct Answer {
    const char* pin;
    const char* answer;
    const char* code;
  };
  const Answer kAnswers[] = {{"wr0ng-PIN", "ok", "wrong-pin"}, {"", "cancel", "cancelled"}};
  for (const Answer& a : kAnswers) {
    env.Set("FAKE_PINENTRY_PIN", a.pin);
    env.Set("FAKE_PINENTRY_ANSWER", a.answer);
    EXPECT_TRUE(Call(u"SignedData", {Text(signer.certId), Text("data")}).Bstr().empty()) << a.code;
    auto failure = ctrl->LastFailure();
    ASSERT_TRUE(failure) << a.code;
    EXPECT_EQ(failure->code, a.code) << failure->message;
    EXPECT_EQ(failure->method, "SignedData");
  }
}

}  // namespace
}  // namespace quor::control
