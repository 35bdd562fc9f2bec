// Why a token signature failed, as a caller of `quorapp script` reads it through
// $lastFailure: what the person did at the PIN prompt, a locked PIN, a token pulled out.
#include <gmock/gmock.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/script_conversation.h"
#include "support/softhsm_token.h"
#include "support/temp_home.h"
#include "support/test_certs.h"

namespace quor::host {
namespace {

using nlohmann::json;

constexpr const char* kLabel = "Script Token";
constexpr const char* kPin = "4711";

// One RSA identity on a SoftHSM2 token, reached through the module that can make its PIN
// look locked; the fake pinentry answers from a file, one line per prompt.
class TokenFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = test::SoftHsmMissing(); !why.empty()) GTEST_SKIP() << why;
    env.Set("XDG_RUNTIME_DIR", home.Root());
    tokens.emplace();
    tokens->InitToken(kLabel, kPin);
    test::CertSpec spec;
    spec.key = test::TestKey(2048);
    spec.subject = {{"CN", "Token User"}};
    tokens->PutPrivateKey(kLabel, spec.key, "01", "signer", test::KeyUsage::Signature);
    tokens->PutPublicKey(kLabel, spec.key, "01", "signer", test::KeyUsage::Signature);
    tokens->PutCertificate(kLabel, test::MakeCertDer(spec), "01", "signer");
    env.Set("PIN_STATE_PKCS11_TARGET", tokens->ModulePath());
    home.WriteSettings("Pkcs11Modules = [\"" + std::string(QUORAPP_PIN_STATE_MODULE) + "\"]\nPinEntryProgram = \"" +
                       std::string(QUORAPP_FAKE_PINENTRY) + "\"\n");
    env.Set("FAKE_PINENTRY_ANSWERS", answers.string());
    env.Set("FAKE_PINENTRY_LOG", (home.Root() / "pinentry.log").string());
  }

  // What the pinentry says at its next prompt: "ok PIN" or "cancel".
  void Answer(const std::string& said) { std::ofstream(answers) << said << "\n"; }

  // The token identity's CertID, from a fresh list (which logs in anew at the next use).
  static std::string ListedCertId(test::Conversation& script, int id) {
    json list = script.Ask(id, "GetUserList");
    std::smatch found;
    const std::string text = list.value("result", "");
    return std::regex_search(text, found, std::regex("Token User\\|\\|([0-9a-f]{40})")) ? found[1].str() : "";
  }

  // Signs, then asks why: the signature and the failure's code ("" when none is kept).
  static std::pair<std::string, std::string> SignAndAskWhy(test::Conversation& script, int id,
                                                           const std::string& certId) {
    json signature = script.Ask(id, "SignedData", {certId, "pay 100"});
    json failure = script.Ask(id + 1, "$lastFailure");
    EXPECT_TRUE(signature.contains("result")) << signature;
    EXPECT_TRUE(failure.contains("result")) << failure;
    const json& why = failure["result"];
    if (why.is_object()) {
      EXPECT_EQ(why["method"], "SignedData");
    }
    return {signature.value("result", ""), why.is_object() ? why.value("code", "") : ""};
  }

  // What each PIN prompt was told, one entry of commands per GETPIN.
  std::vector<std::string> Prompts() const {
    std::vector<std::string> prompts;
    std::string current;
    std::ifstream in(home.Root() / "pinentry.log");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("SET")) current += line + "\n";
      if (line == "GETPIN") prompts.push_back(std::exchange(current, ""));
    }
    return prompts;
  }

  test::TempHome home;
  test::ScopedEnv env;
  std::optional<test::SoftHsmTokens> tokens;
  std::filesystem::path answers = home.Root() / "answers";
};

// A wrong PIN, then the right one, whose prompt says the last was wrong with the token's own
// warning; the token pulled out; put back, and a cancel at its new login. The reason of each failure is
// the one read back, and a signature in between keeps the earlier reason.
TEST_F(TokenFailureTest, EachOutcomeAtTheTokenIsReadBackInOneSession) {
  test::Conversation script(false);
  ASSERT_TRUE(script.Started());
  const std::string certId = ListedCertId(script, 1);
  ASSERT_FALSE(certId.empty());

  Answer("ok 0000");
  EXPECT_EQ(SignAndAskWhy(script, 10, certId), std::make_pair(std::string(), std::string("wrong-pin")));
  Answer(std::string("ok ") + kPin);
  auto [signature, kept] = SignAndAskWhy(script, 20, certId);
  EXPECT_FALSE(signature.empty());
  EXPECT_EQ(kept, "wrong-pin");

  tokens->RemoveToken(kLabel);
  EXPECT_EQ(SignAndAskWhy(script, 30, certId), std::make_pair(std::string(), std::string("token-removed")));

  tokens->RestoreToken(kLabel);
  ASSERT_EQ(ListedCertId(script, 40), certId);
  Answer("cancel");
  EXPECT_EQ(SignAndAskWhy(script, 50, certId), std::make_pair(std::string(), std::string("cancelled")));

  auto prompts = Prompts();
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_THAT(prompts[0], testing::Not(testing::HasSubstr("SETERROR")));
  EXPECT_THAT(prompts[1], testing::HasSubstr("SETERROR Wrong PIN. Only a few tries are left.\n"));
  EXPECT_THAT(prompts[1], testing::HasSubstr("SETDESC Enter the PIN of the token \"Script Token\""));
}

// A token whose PIN is locked is not asked for, and the caller reads why.
TEST_F(TokenFailureTest, ALockedPinIsNotAskedFor) {
  env.Set("PIN_STATE_PKCS11", "locked");
  Answer(std::string("ok ") + kPin);
  test::Conversation script(false);
  ASSERT_TRUE(script.Started());
  const std::string certId = ListedCertId(script, 1);
  ASSERT_FALSE(certId.empty());
  EXPECT_EQ(SignAndAskWhy(script, 10, certId), std::make_pair(std::string(), std::string("pin-locked")));
  EXPECT_TRUE(Prompts().empty());
}

}  // namespace
}  // namespace quor::host
