// Public-key encryption and private-key decryption against openssl pkeyutl, and the key
// a certificate pair decrypts with.
#include "cert/store_fixture.h"
#include "platform/config/narrow_text.h"
#include "platform/text/codepage.h"
#include "support/file_text.h"
#include "support/tools.h"

namespace quor::test {
namespace {

using platform::crypto::AT_KEYEXCHANGE;
using platform::crypto::AT_SIGNATURE;

class PubKeyTest : public StoreTest {
 protected:
  std::string OpensslDecrypt(const Identity& id, const std::string& ciphertext) {
    WriteText(home.Root() / "ct", ciphertext);
    auto r = RunOpenssl({"pkeyutl", "-decrypt", "-pkeyopt", "rsa_padding_mode:pkcs1", "-inkey", id.privateKey.string(),
                         "-in", (home.Root() / "ct").string()});
    return r.exitCode == 0 ? r.out : "<openssl failed>";
  }
  std::string OpensslEncrypt(const Identity& id, const std::string& plaintext) {
    WriteText(home.Root() / "pt", plaintext);
    auto r = RunOpenssl({"pkeyutl", "-encrypt", "-pkeyopt", "rsa_padding_mode:pkcs1", "-pubin", "-inkey",
                         id.publicKey.string(), "-in", (home.Root() / "pt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Base64Encode(r.out);
  }
};

// Every case holds for any provider: each runs with the keys in the software provider and on
// a token.
class PubKeyEitherTest : public PubKeyTest, public ::testing::WithParamInterface<KeyHome> {
 protected:
  void SetUp() override {
    std::string why;
    if (GetParam() == KeyHome::Token && !KeepKeysOnToken(&why)) GTEST_SKIP() << why;
  }
};
INSTANTIATE_TEST_SUITE_P(Providers, PubKeyEitherTest, ::testing::Values(KeyHome::Software, KeyHome::Token),
                         KeyHomeName);

TEST_P(PubKeyEitherTest, CiphertextsInteroperateWithOpensslBothWays) {
  for (int bits : {1024, 2048}) {
    Identity id = AddIdentity(bits, 0, u"c" + platform::Utf8ToWide(std::to_string(bits)), AT_KEYEXCHANGE,
                              "Enc " + std::to_string(bits));
    engine.BuildUserList();
    const std::size_t limit = static_cast<std::size_t>(bits / 8 - 11);
    for (const std::string& text :
         {std::string("hello"), std::string("\xd6\xd0\xce\xc4"), std::string(limit, 'x'), std::string()}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(text.size()) + " bytes");
      std::string value = engine.PubKeyEnc(id.certText, text);
      ASSERT_EQ(Base64Decode(value).size(), static_cast<std::size_t>(bits / 8));
      EXPECT_EQ(OpensslDecrypt(id, Base64Decode(value)), text);
      EXPECT_EQ(engine.PriKeyDec(id.certId, value), text);
      if (!text.empty()) {
        EXPECT_EQ(engine.PriKeyDec(id.certId, OpensslEncrypt(id, text)), text);
      }
    }
    EXPECT_EQ(engine.PubKeyEnc(id.certText, std::string(limit + 1, 'x')), "");
  }
}

TEST_P(PubKeyEitherTest, PlaintextLimitsPaddingAndZeroBytes) {
  Identity small = AddIdentity(1024, 0, u"small", AT_KEYEXCHANGE, "Small");
  Identity large = AddIdentity(2048, 0, u"large", AT_KEYEXCHANGE, "Large");
  engine.BuildUserList();
  std::string twoHundred(200, 'z');
  EXPECT_EQ(engine.PubKeyEnc(small.certText, twoHundred), "");
  EXPECT_EQ(engine.PriKeyDec(large.certId, engine.PubKeyEnc(large.certText, twoHundred)), twoHundred);
  // Over 256 bytes is refused whatever the key.
  EXPECT_EQ(engine.PubKeyEnc(large.certText, std::string(257, 'z')), "");

  std::string a = engine.PubKeyEnc(large.certText, "same");
  std::string b = engine.PubKeyEnc(large.certText, "same");
  EXPECT_NE(a, b);
  EXPECT_EQ(engine.PriKeyDec(large.certId, a), "same");
  EXPECT_EQ(engine.PriKeyDec(large.certId, b), "same");

  EXPECT_EQ(engine.PriKeyDec(large.certId, engine.PubKeyEnc(large.certText, std::string("ab\0cd", 5))), "ab");
}

TEST_P(PubKeyEitherTest, BadInputGivesEmptyText) {
  Identity id = AddIdentity(1024, 0, u"c", AT_KEYEXCHANGE, "Enc");
  Identity other = AddIdentity(1024, 1, u"d", AT_KEYEXCHANGE, "Other");
  engine.BuildUserList();
  std::string value = engine.PubKeyEnc(id.certText, "secret");
  std::string raw = Base64Decode(value);
  const struct {
    const char* label;
    std::string certId, ciphertext;
  } cases[] = {
      {"another key's ciphertext", other.certId, value},
      {"reversed bytes", id.certId, Base64Encode(std::string(raw.rbegin(), raw.rend()))},
      {"empty", id.certId, ""},
      {"too short", id.certId, Base64Encode(raw.substr(0, 64))},
      {"over 1024 characters", id.certId, std::string(1028, 'A')},
      {"unknown CertID", std::string(40, '0'), value},
      {"CertID over 256 characters", std::string(257, 'a'), value},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.PriKeyDec(c.certId, c.ciphertext), "") << c.label;
  EXPECT_EQ(engine.PubKeyEnc("", "x"), "");
  EXPECT_EQ(engine.PubKeyEnc("bm90IGEgY2VydA==", "x"), "");
  EXPECT_EQ(engine.PubKeyEnc(id.certText + std::string(6001 - id.certText.size(), '='), "x"), "");
}

// A pair decrypts with its exchange key, even when named by the signature certificate.
TEST_P(PubKeyEitherTest, PairDecryptsWithTheExchangeKey) {
  EnableLog();
  Identity sig = AddIdentity(1024, 0, u"pair", AT_SIGNATURE, "Holder");
  Identity exch = AddIdentity(1024, 1, u"pair", AT_KEYEXCHANGE, "Holder");
  engine.BuildUserList();
  EXPECT_EQ(engine.PriKeyDec(sig.certId, engine.PubKeyEnc(exch.certText, "to exchange")), "to exchange");
  EXPECT_EQ(engine.PriKeyDec(sig.certId, engine.PubKeyEnc(sig.certText, "to signature")), "");
  // The trace names the entry's own container and key spec.
  auto lines = LogLines();
  auto entry = engine.FindUserCert(sig.certId);
  ASSERT_TRUE(entry);
  std::string prov = entry->m_strProvName;
  if (GetParam() == KeyHome::Software)
    EXPECT_EQ(prov, platform::WideToNarrow(platform::crypto::SoftwareProviderName()));
  else
    EXPECT_EQ(prov.rfind("pkcs11:", 0), 0u) << prov;
  std::string line = "m_strCertID:" + sig.certId + ",m_strProvName:" + prov + ",m_strContainerName:pair,m_dwKeySpec:2";
  EXPECT_GE(std::count(lines.begin(), lines.end(), line), 3);
}

TEST_P(PubKeyEitherTest, SingleCertificateDecryptsWithItsOwnKeySpec) {
  Identity sig = AddIdentity(1024, 0, u"only-signature", AT_SIGNATURE, "Signer");
  engine.BuildUserList();
  // A token keeps to what the key may do: a signature key there does not decrypt.
  EXPECT_EQ(engine.PriKeyDec(sig.certId, engine.PubKeyEnc(sig.certText, "own key")),
            GetParam() == KeyHome::Software ? "own key" : "");
}

}  // namespace
}  // namespace quor::test
