// Signing and verification, checked against openssl dgst with the same keys.
#include <openssl/param_build.h>
#include <sys/stat.h>

#include <algorithm>

#include "cert/sign_verify.h"
#include "cert/store_fixture.h"
#include "platform/config/narrow_text.h"
#include "platform/text/codepage.h"
#include "support/file_text.h"
#include "support/tools.h"

namespace quor::test {
namespace {

using platform::crypto::AT_KEYEXCHANGE;
using platform::crypto::AT_SIGNATURE;

class SignTest : public StoreTest {
 protected:
  // One signing identity per key size, in the store and listed.
  Identity Add(int bits, std::uint32_t keySpec = AT_SIGNATURE) {
    return AddIdentity(bits, 0, u"signer-" + platform::Utf8ToWide(std::to_string(bits)), keySpec,
                       "Signer " + std::to_string(bits));
  }
  bool OpensslVerifies(const Identity& id, const std::string& data, const std::string& signature) {
    WriteText(home.Root() / "data", data);
    WriteText(home.Root() / "sig", signature);
    auto r = RunOpenssl({"dgst", "-sha1", "-verify", id.publicKey.string(), "-signature",
                         (home.Root() / "sig").string(), (home.Root() / "data").string()});
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
  }
  std::string OpensslSign(const Identity& id, const std::string& data) {
    WriteText(home.Root() / "data", data);
    auto r = RunOpenssl({"dgst", "-sha1", "-sign", id.privateKey.string(), (home.Root() / "data").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Base64Encode(r.out);
  }
  std::string DataFile(const std::string& bytes) {
    auto path = home.Root() / "signed-file";
    WriteText(path, bytes);
    return platform::FsPathToNarrow(path.string());
  }
};

// The cases that hold for any provider, run with the keys in the software provider and on a
// token.
class SignEitherTest : public SignTest, public ::testing::WithParamInterface<KeyHome> {
 protected:
  void SetUp() override {
    std::string why;
    if (GetParam() == KeyHome::Token && !KeepKeysOnToken(&why)) GTEST_SKIP() << why;
  }
};
INSTANTIATE_TEST_SUITE_P(Providers, SignEitherTest, ::testing::Values(KeyHome::Software, KeyHome::Token), KeyHomeName);

std::string Reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

const std::string kTexts[] = {
    "",
    "abc",
    "\xd6\xd0\xce\xc4 GBK text",  // narrow bytes are signed as they are
    std::string(1023, 'a'),
    std::string(1024, 'b'),
    std::string(5000, 'c') + std::string("\0tail", 5),
};

TEST_P(SignEitherTest, SignaturesInteroperateWithOpensslBothWays) {
  for (int bits : {1024, 2048}) {
    Identity id = Add(bits);
    engine.BuildUserList();
    for (const std::string& text : kTexts) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(text.size()) + " bytes");
      std::string value = engine.SignedData(id.certId, text);
      std::string raw = Base64Decode(value);
      ASSERT_EQ(raw.size(), static_cast<std::size_t>(bits / 8));
      EXPECT_TRUE(OpensslVerifies(id, text, raw));
      EXPECT_FALSE(OpensslVerifies(id, text, Reversed(raw)));
      EXPECT_TRUE(engine.VerifySignedData(id.certText, text, value));
      // PKCS#1 v1.5 is deterministic: the file's signature is the text's.
      EXPECT_EQ(engine.SignedFile(id.certId, DataFile(text)), value);
      EXPECT_TRUE(engine.VerifySignedFile(id.certText, DataFile(text), value));
      // A value made by openssl verifies here.
      std::string theirs = OpensslSign(id, text);
      EXPECT_EQ(theirs, value);
      EXPECT_TRUE(engine.VerifySignedData(id.certText, text, theirs));
    }
  }
}

TEST_P(SignEitherTest, VerificationRefusesWhatDoesNotMatch) {
  Identity id = Add(1024);
  Identity other = Add(2048);
  engine.BuildUserList();
  std::string value = engine.SignedData(id.certId, "message");
  std::string raw = Base64Decode(value);
  std::string flipped = raw;
  flipped[10] ^= 0x01;
  std::string longCert = id.certText + std::string(6001 - id.certText.size(), '=');
  const struct {
    const char* label;
    std::string cert, text, value;
  } cases[] = {
      {"other text", id.certText, "messagf", value},
      {"other certificate", other.certText, "message", value},
      {"reversed value", id.certText, "message", Base64Encode(Reversed(raw))},
      {"one bit flipped", id.certText, "message", Base64Encode(flipped)},
      {"truncated value", id.certText, "message", Base64Encode(raw.substr(1))},
      {"empty value", id.certText, "message", ""},
      {"value over 1024 bytes", id.certText, "message", Base64Encode(std::string(1025, '\x01'))},
      {"not a certificate", "bm90IGEgY2VydA==", "message", value},
      {"empty certificate", "", "message", value},
      {"certificate over 6000 characters", longCert, "message", value},
  };
  for (const auto& c : cases) EXPECT_FALSE(engine.VerifySignedData(c.cert, c.text, c.value)) << c.label;
  // The padded certificate itself is fine within 6000 characters.
  EXPECT_TRUE(engine.VerifySignedData(id.certText + std::string(6000 - id.certText.size(), '='), "message", value));
}

TEST_F(SignTest, SigningNeedsAListedEntryWithItsKey) {
  Identity id = Add(1024);
  EXPECT_EQ(engine.SignedData(id.certId, "x"), "");  // not listed before a rebuild
  engine.BuildUserList();
  EXPECT_NE(engine.SignedData(id.certId, "x"), "");
  EXPECT_EQ(engine.SignedData(std::string(257, 'a'), "x"), "");
  // The key went from its container: the entry is still listed but cannot sign.
  std::filesystem::remove_all(platform::CurrentSettings()->DataFolder / "keys");
  EXPECT_EQ(engine.SignedData(id.certId, "x"), "");
  EXPECT_EQ(engine.SignedFile(id.certId, DataFile("x")), "");
}

// Only regular files are read: a FIFO or a device fails at once instead of blocking.
TEST_F(SignTest, FilesThatAreNotRegularFail) {
  Identity id = Add(1024);
  engine.BuildUserList();
  std::string value = engine.SignedData(id.certId, "x");
  auto fifo = home.Root() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(home.Root() / "dir");
  const std::string paths[] = {fifo.string(), "/dev/zero", "/dev/null", (home.Root() / "dir").string(),
                               (home.Root() / "missing").string(), "", "/" + std::string(256, 'a'),
                               // A zero byte would cut the path to another file's name.
                               DataFile("x") + std::string("\0.txt", 5)};
  for (const std::string& path : paths) {
    EXPECT_EQ(engine.SignedFile(id.certId, path), "") << path;
    EXPECT_FALSE(engine.VerifySignedFile(id.certText, path, value)) << path;
  }
  EXPECT_FALSE(engine.VerifySignedFile(id.certText, DataFile("x"), ""));
  EXPECT_TRUE(engine.VerifySignedFile(id.certText, DataFile("x"), value));
}

TEST_F(SignTest, NarrowPathsReachTheFileSystemAsUtf8) {
  Identity id = Add(1024);
  engine.BuildUserList();
  auto path = home.Root() / "\xe6\x96\x87\xe4\xbb\xb6.txt";  // 文件.txt
  WriteText(path, "content");
  std::string narrow = platform::FsPathToNarrow(path.string());
  ASSERT_NE(narrow, path.string());
  EXPECT_EQ(engine.SignedFile(id.certId, narrow), engine.SignedData(id.certId, "content"));
}

TEST_F(SignTest, DigestDataIsBase64OfSha1) {
  const struct {
    std::string text, digest;
  } cases[] = {
      {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
      {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"\xd6\xd0\xce\xc4", Base64Encode(RunOpenssl({"dgst", "-sha1", "-binary"}, "\xd6\xd0\xce\xc4").out)},
  };
  for (const auto& c : cases) EXPECT_EQ(cert::DigestData(c.text), c.digest) << c.text;
}

// A key over 8192 bits gives the failure result: made-up moduli, nothing to factor.
TEST_F(SignTest, KeysOverEightThousandOneHundredNinetyTwoBitsAreRefused) {
  Identity id = Add(1024);
  engine.BuildUserList();
  std::string value = engine.SignedData(id.certId, "x");
  for (int bits : {8192, 8200}) {
    std::vector<unsigned char> modulus(static_cast<std::size_t>((bits + 7) / 8), 0xC5);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr),
                                                  &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_new(), &BN_free);
    BN_set_word(e.get(), 65537);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_BN(build.get(), "n", n.get());
    OSSL_PARAM_BLD_push_BN(build.get(), "e", e.get());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
    platform::EvpPkeyPtr big(raw);
    CertSpec spec;
    spec.key = big.get();
    spec.issuerKey = TestKey(1024);
    std::string text = CertTextOf(MakeCertDer(spec));
    ASSERT_LE(text.size(), 6000u);
    EXPECT_FALSE(engine.VerifySignedData(text, "x", value)) << bits;
    EXPECT_FALSE(engine.VerifySignedData(text, "x", Base64Encode(std::string(bits / 8, '\x01')))) << bits;
    std::string encrypted = engine.PubKeyEnc(text, "x");
    if (bits > 8192)
      EXPECT_EQ(encrypted, "");
    else
      EXPECT_EQ(Base64Decode(encrypted).size(), 1024u);
  }
}

}  // namespace
}  // namespace quor::test
