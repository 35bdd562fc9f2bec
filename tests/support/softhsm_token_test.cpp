// The token fixture puts on a SoftHSM2 token what the token provider's tests ask for: seen
// through pkcs11-tool, each object has the class, CKA_ID, CKA_LABEL, usage and visibility
// requested, its key is the very key given (signatures match openssl's), and a removed token
// is gone from the slots until it is restored.
#include "support/softhsm_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "support/file_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/test_certs.h"
#include "support/tools.h"

namespace quor::test {
namespace {

using ::testing::HasSubstr;

// One object as pkcs11-tool --list-objects prints it: "Private Key Object; RSA" and then
// indented "name: value" lines; kept as "kind|label|ID|usage|access", absent fields empty.
std::vector<std::string> ListedObjects(const std::string& listing) {
  std::vector<std::string> objects;
  std::string kind, label, id, usage, access;
  auto flush = [&] {
    if (!kind.empty()) objects.push_back(kind + "|" + label + "|" + id + "|" + usage + "|" + access);
    kind = label = id = usage = access = "";
  };
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      flush();
      kind = line.substr(0, line.find(';'));
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
    std::string value = line.substr(std::min(line.size(), line.find_first_not_of(' ', colon + 1)));
    if (name == "label") label = value;
    if (name == "ID") id = value;
    if (name == "Usage") usage = value;
    if (name == "Access") access = value;
  }
  flush();
  std::sort(objects.begin(), objects.end());
  return objects;
}

// The labels of the initialised tokens softhsm2-util lists, in its order.
std::vector<std::string> SlotLabels(const std::string& showSlots) {
  std::vector<std::string> labels;
  std::istringstream lines(showSlots);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find("Label:");
    if (at == std::string::npos) continue;
    std::string label = line.substr(at + 6);
    label.erase(0, label.find_first_not_of(' '));
    label.erase(label.find_last_not_of(' ') + 1);
    if (!label.empty()) labels.push_back(label);
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

std::vector<std::uint8_t> CertOf(EVP_PKEY* key, const std::string& commonName) {
  CertSpec spec;
  spec.key = key;
  spec.subject = {{"CN", commonName}};
  return MakeCertDer(spec);
}

constexpr const char* kSignerPin = "1111";
constexpr const char* kExchangerPin = "222222";

class SoftHsmTokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = SoftHsmMissing(); !why.empty()) GTEST_SKIP() << why;
    tokens.emplace();
    tokens->InitToken("Signer", kSignerPin);
    tokens->InitToken("Exchanger", kExchangerPin, "87654321");
    tokens->PutPrivateKey("Signer", TestKey(2048, 0), "a1", "sign key", KeyUsage::Signature);
    tokens->PutPublicKey("Signer", TestKey(2048, 0), "a1", "sign key", KeyUsage::Signature);
    tokens->PutCertificate("Signer", CertOf(TestKey(2048, 0), "Signer"), "a1", "sign cert");
    tokens->PutPrivateKey("Exchanger", TestKey(2048, 1), "b2", "exchange key", KeyUsage::Exchange,
                          /*alwaysAuthenticate=*/true);
    tokens->PutCertificate("Exchanger", CertOf(TestKey(2048, 1), "Exchanger"), "b2", "exchange cert");
    tokens->PutCertificate("Exchanger", CertOf(TestKey(2048, 2), "Lone"), "c3", "lone cert");
  }

  // pkcs11-tool on `token`, logged in with `pin` unless it is empty.
  ProcessResult Pkcs11Tool(const std::string& token, const std::string& pin, std::vector<std::string> args) {
    std::vector<std::string> argv = {ProgramOnPath("pkcs11-tool"), "--module", tokens->ModulePath(), "--token-label",
                                     token};
    if (!pin.empty()) argv.insert(argv.end(), {"--login", "--pin", pin});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, "");
  }

  std::vector<std::string> Objects(const std::string& token, const std::string& pin) {
    ProcessResult r = Pkcs11Tool(token, pin, {"--list-objects"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return ListedObjects(r.out);
  }

  std::vector<std::string> ShownSlotLabels() {
    ProcessResult r = RunProcess({ProgramOnPath("softhsm2-util"), "--show-slots"}, "");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return SlotLabels(r.out);
  }

  std::filesystem::path Scratch(const std::string& name) { return tokens->ConfigFile().parent_path() / name; }

  std::optional<SoftHsmTokens> tokens;
};

TEST_F(SoftHsmTokensTest, ObjectsCarryTheRequestedAttributesAndPrivateKeysNeedALogin) {
  const std::vector<std::string> signerPublic = {
      "Certificate Object|sign cert|a1||",
      "Public Key Object|sign key|a1|verify|none",
  };
  const std::vector<std::string> exchangerPublic = {
      "Certificate Object|exchange cert|b2||",
      "Certificate Object|lone cert|c3||",
  };
  EXPECT_EQ(Objects("Signer", ""), signerPublic);
  EXPECT_EQ(Objects("Exchanger", ""), exchangerPublic);

  // The listing is sorted, so the private key goes between the others.
  std::vector<std::string> signerAll = signerPublic;
  signerAll.insert(signerAll.begin() + 1, "Private Key Object|sign key|a1|sign|sensitive");
  std::vector<std::string> exchangerAll = exchangerPublic;
  exchangerAll.push_back("Private Key Object|exchange key|b2|decrypt, sign, unwrap|always authenticate, sensitive");
  EXPECT_EQ(Objects("Signer", kSignerPin), signerAll);
  EXPECT_EQ(Objects("Exchanger", kExchangerPin), exchangerAll);
}

// A key written in the wrong form, or a usage left at the token's default, shows here: the
// signing key's signature is openssl's, the exchange key opens what openssl sealed for its
// certificate's key, and the signing key refuses to decrypt.
TEST_F(SoftHsmTokensTest, KeysDoWhatTheirUsageSaysAndNothingElse) {
  WriteText(Scratch("message"), "a message to sign");
  WriteKeyPem(Scratch("signer.pem"), TestKey(2048, 0), true);
  ProcessResult sign = Pkcs11Tool("Signer", kSignerPin,
                                  {"--sign", "--mechanism", "SHA1-RSA-PKCS", "--id", "a1", "--input-file",
                                   Scratch("message").string(), "--output-file", Scratch("token.sig").string()});
  ASSERT_EQ(sign.exitCode, 0) << sign.out << sign.err;
  ProcessResult reference = RunOpenssl({"dgst", "-sha1", "-sign", Scratch("signer.pem").string(), "-out",
                                        Scratch("openssl.sig").string(), Scratch("message").string()});
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  EXPECT_EQ(ReadText(Scratch("token.sig")), ReadText(Scratch("openssl.sig")));

  WriteText(Scratch("secret"), "a session key");
  WriteKeyPem(Scratch("exchanger.pub.pem"), TestKey(2048, 1), false);
  ProcessResult seal =
      RunOpenssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", Scratch("exchanger.pub.pem").string(), "-pkeyopt",
                  "rsa_padding_mode:pkcs1", "-in", Scratch("secret").string(), "-out", Scratch("sealed").string()});
  ASSERT_EQ(seal.exitCode, 0) << seal.err;
  ProcessResult open = Pkcs11Tool("Exchanger", kExchangerPin,
                                  {"--decrypt", "--mechanism", "RSA-PKCS", "--id", "b2", "--input-file",
                                   Scratch("sealed").string(), "--output-file", Scratch("opened").string()});
  ASSERT_EQ(open.exitCode, 0) << open.out << open.err;
  EXPECT_EQ(ReadText(Scratch("opened")), "a session key");

  ProcessResult refused =
      Pkcs11Tool("Signer", kSignerPin,
                 {"--decrypt", "--mechanism", "RSA-PKCS", "--id", "a1", "--input-file", Scratch("token.sig").string()});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("CKR_KEY_FUNCTION_NOT_PERMITTED"), std::string::npos) << refused.out << refused.err;
}

TEST_F(SoftHsmTokensTest, ARemovedTokenLeavesTheSlotsUntilItIsRestored) {
  EXPECT_EQ(ShownSlotLabels(), (std::vector<std::string>{"Exchanger", "Signer"}));
  tokens->RemoveToken("Signer");
  EXPECT_EQ(ShownSlotLabels(), std::vector<std::string>{"Exchanger"});
  EXPECT_THROW(tokens->RemoveToken("Signer"), std::runtime_error);
  tokens->RestoreToken("Signer");
  EXPECT_EQ(ShownSlotLabels(), (std::vector<std::string>{"Exchanger", "Signer"}));
  EXPECT_EQ(Objects("Signer", kSignerPin).size(), 3u) << "the objects come back with the token";

  // The serial numbers are the ones pkcs11-tool reports, each its own.
  ProcessResult slots = RunProcess({ProgramOnPath("pkcs11-tool"), "--module", tokens->ModulePath(), "-L"}, "");
  ASSERT_EQ(slots.exitCode, 0) << slots.err;
  for (const char* label : {"Signer", "Exchanger"}) {
    auto at = slots.out.find(std::string("token label        : ") + label + "\n");
    ASSERT_NE(at, std::string::npos) << slots.out;
    auto serialAt = slots.out.find("serial num         : ", at);
    ASSERT_NE(serialAt, std::string::npos) << slots.out;
    EXPECT_EQ(slots.out.substr(serialAt + 21, slots.out.find('\n', serialAt) - serialAt - 21), tokens->Serial(label));
  }
  EXPECT_NE(tokens->Serial("Signer"), tokens->Serial("Exchanger"));
}

// The configuration is the fixture's only while it lives, and only one can hold it.
TEST(SoftHsmTokens, OwnsTheConfigurationWhileItLivesAndCleansUp) {
  if (std::string why = SoftHsmMissing(); !why.empty()) GTEST_SKIP() << why;
  ScopedEnv env;
  env.Set("SOFTHSM2_CONF", "/before/softhsm2.conf");
  std::filesystem::path folder;
  {
    SoftHsmTokens tokens;
    folder = tokens.TokenFolder();
    EXPECT_EQ(std::getenv("SOFTHSM2_CONF"), tokens.ConfigFile().string());
    EXPECT_NE(ReadText(tokens.ConfigFile()).find("directories.tokendir = " + folder.string() + "\n"),
              std::string::npos);
    EXPECT_THROW(SoftHsmTokens(), std::runtime_error);
    // softhsm2-util asks again for a PIN shorter than four characters, and has no one to ask.
    try {
      tokens.InitToken("short", "12");
      ADD_FAILURE() << "a PIN of two characters was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("softhsm2-util --init-token --free --label short"));
      EXPECT_THAT(e.what(), HasSubstr("PIN"));
    }
    EXPECT_THROW(tokens.Serial("never made"), std::runtime_error);
  }
  EXPECT_STREQ(std::getenv("SOFTHSM2_CONF"), "/before/softhsm2.conf");
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path()));
}

}  // namespace
}  // namespace quor::test
