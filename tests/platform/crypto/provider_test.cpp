// The provider layer against the openssl command line: signatures and ciphertexts cross
// the layer least significant byte first, and the standard tool must agree once reversed.
#include "platform/crypto/provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "openssl_tool.h"
#include "platform/crypto/key_container.h"
#include "platform/crypto/software_provider.h"
#include "platform/text/hex.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace quor::platform::crypto {
namespace {

using test::ReadBytes;
using test::RunOpenssl;
using test::WriteBytes;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> Reversed(std::vector<std::uint8_t> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

class ProviderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_material = std::make_unique<test::TempHome>("", test::TempHome::Registration::None);
    ASSERT_TRUE(test::MakeIdentity(s_material->Root() / "rsa2048", "/CN=Signer 2048", 2048));
    ASSERT_TRUE(test::MakeIdentity(s_material->Root() / "rsa1024", "/CN=Signer 1024", 1024));
  }
  static void TearDownTestSuite() { s_material.reset(); }

  void SetUp() override {
    auto key = test::LoadPrivateKey(Id("rsa2048") / "key.pem");
    ASSERT_TRUE(key);
    std::string error;
    ASSERT_TRUE(ImportKey(u"signer", AT_SIGNATURE, key.get(), &error)) << error;
  }

  static std::filesystem::path Id(const std::string& name) { return s_material->Root() / name; }

  std::unique_ptr<ProviderContext> Container(const std::u16string& name = u"signer") {
    return CryptAcquireContext(name, SoftwareProviderName(), PROV_RSA_FULL, 0);
  }
  std::unique_ptr<ProviderContext> VerifyContext() {
    return CryptAcquireContext(std::nullopt, std::nullopt, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
  }

  std::vector<std::uint8_t> SignText(ProviderContext& ctx, const std::string& text) {
    auto hash = ctx.CreateHash(CALG_SHA1);
    auto key = ctx.GetUserKey(AT_SIGNATURE);
    std::vector<std::uint8_t> sig;
    EXPECT_TRUE(hash && key && hash->HashData(Bytes(text)) && key->SignHash(*hash, sig));
    return sig;
  }

  std::filesystem::path Scratch(const std::string& name) { return m_home.Root() / name; }

  // What the openssl command made for the whole suite, in a folder of its own.
  static inline std::unique_ptr<test::TempHome> s_material;
  test::TempHome m_home;
};

TEST(Sha1Hash, KnownAnswersFedInPieces) {
  struct Case {
    std::string input;
    std::size_t piece;
    const char* digest;
  };
  const Case cases[] = {
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), 1024, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  auto ctx = CryptAcquireContext(std::nullopt, std::nullopt, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(ctx);
  for (const Case& c : cases) {
    auto hash = ctx->CreateHash(CALG_SHA1);
    ASSERT_TRUE(hash);
    for (std::size_t at = 0; at < c.input.size(); at += c.piece)
      ASSERT_TRUE(hash->HashData(Bytes(c.input.substr(at, c.piece))));
    std::vector<std::uint8_t> value;
    ASSERT_TRUE(hash->GetHashValue(value));
    EXPECT_EQ(HexText(value), c.digest) << c.input.size() << " bytes";
    // The value is final: more data is refused, and the value can be read again.
    EXPECT_FALSE(hash->HashData(Bytes("x")));
    EXPECT_EQ(LastCryptError(), NTE_BAD_HASH_STATE);
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(hash->GetHashValue(again));
    EXPECT_EQ(again, value);
  }
}

TEST_F(ProviderTest, SignatureVerifiesWithOpensslOnlyAfterReversal) {
  auto ctx = Container();
  ASSERT_TRUE(ctx);
  const std::string text = "signed text \xd6\xd0\xce\xc4";
  std::vector<std::uint8_t> lsbFirst = SignText(*ctx, text);
  ASSERT_EQ(lsbFirst.size(), 256u);
  test::WriteText(Scratch("data"), text);
  RunOpenssl(
      {"x509", "-in", (Id("rsa2048") / "cert.pem").string(), "-pubkey", "-noout", "-out", Scratch("pub.pem").string()});

  auto verify = [&](const std::vector<std::uint8_t>& sig) {
    WriteBytes(Scratch("sig"), sig);
    return RunOpenssl({"dgst", "-sha1", "-verify", Scratch("pub.pem").string(), "-signature", Scratch("sig").string(),
                       Scratch("data").string()});
  };
  auto standard = verify(Reversed(lsbFirst));
  EXPECT_EQ(standard.exitCode, 0) << standard.out << standard.err;
  EXPECT_NE(verify(lsbFirst).exitCode, 0);
}

TEST_F(ProviderTest, VerifiesOpensslSignatureGivenLeastSignificantByteFirst) {
  const std::string text = "text signed by openssl";
  test::WriteText(Scratch("data"), text);
  auto sign = RunOpenssl({"dgst", "-sha1", "-sign", (Id("rsa2048") / "key.pem").string(), "-out",
                          Scratch("sig").string(), Scratch("data").string()});
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  std::vector<std::uint8_t> standard = ReadBytes(Scratch("sig"));

  auto ctx = VerifyContext();
  ASSERT_TRUE(ctx);
  auto pub = ctx->ImportPublicKeyInfo(test::PublicKeyInfoOf(Id("rsa2048") / "cert.pem"));
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->ModulusBits(), 2048u);
  auto check = [&](const std::string& data, const std::vector<std::uint8_t>& sig) {
    auto hash = ctx->CreateHash(CALG_SHA1);
    return hash && hash->HashData(Bytes(data)) && pub->VerifySignature(*hash, sig);
  };
  EXPECT_TRUE(check(text, Reversed(standard)));
  EXPECT_FALSE(check(text, standard));
  EXPECT_EQ(LastCryptError(), NTE_BAD_SIGNATURE);
  EXPECT_FALSE(check(text + ".", Reversed(standard)));
  EXPECT_FALSE(check(text, {}));
}

TEST_F(ProviderTest, EncryptionInteroperatesWithOpensslPkeyutl) {
  auto verifyCtx = VerifyContext();
  auto pub = verifyCtx->ImportPublicKeyInfo(test::PublicKeyInfoOf(Id("rsa2048") / "cert.pem"));
  ASSERT_TRUE(pub);
  const std::string text = "secret for the holder";

  // Ours to openssl: reversed to standard order, decrypted by the standard tool.
  std::vector<std::uint8_t> ours;
  ASSERT_TRUE(pub->Encrypt(Bytes(text), ours));
  ASSERT_EQ(ours.size(), 256u);
  WriteBytes(Scratch("ct"), Reversed(ours));
  auto dec = RunOpenssl(
      {"pkeyutl", "-decrypt", "-inkey", (Id("rsa2048") / "key.pem").string(), "-in", Scratch("ct").string()});
  EXPECT_EQ(dec.exitCode, 0) << dec.err;
  EXPECT_EQ(dec.out, text);

  // Openssl to ours: standard order in, reversed before the container's key decrypts it.
  test::WriteText(Scratch("pt"), text);
  auto enc = RunOpenssl({"pkeyutl", "-encrypt", "-certin", "-inkey", (Id("rsa2048") / "cert.pem").string(), "-in",
                         Scratch("pt").string(), "-out", Scratch("ct2").string()});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;
  auto key = Container()->GetUserKey(AT_SIGNATURE);
  ASSERT_TRUE(key);
  std::vector<std::uint8_t> plain;
  ASSERT_TRUE(key->Decrypt(Reversed(ReadBytes(Scratch("ct2"))), plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
}

TEST_F(ProviderTest, EncryptionLimitsFollowTheKeySize) {
  auto ctx = VerifyContext();
  auto pub1024 = ctx->ImportPublicKeyInfo(test::PublicKeyInfoOf(Id("rsa1024") / "cert.pem"));
  auto pub2048 = ctx->ImportPublicKeyInfo(test::PublicKeyInfoOf(Id("rsa2048") / "cert.pem"));
  ASSERT_TRUE(pub1024 && pub2048);
  struct Case {
    PublicKey* key;
    std::size_t length;
    bool ok;
  };
  const Case cases[] = {{pub1024.get(), 0, true},   {pub1024.get(), 117, true}, {pub1024.get(), 118, false},
                        {pub2048.get(), 200, true}, {pub2048.get(), 245, true}, {pub2048.get(), 246, false},
                        {pub1024.get(), 200, false}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> ct;
    EXPECT_EQ(c.key->Encrypt(std::vector<std::uint8_t>(c.length, 'x'), ct), c.ok)
        << c.key->ModulusBits() << " bits, " << c.length << " bytes";
    if (!c.ok) {
      EXPECT_EQ(LastCryptError(), NTE_BAD_LEN);
    }
  }
  // Random padding: the same text twice gives two ciphertexts, both of which decrypt.
  std::vector<std::uint8_t> a, b, plain;
  ASSERT_TRUE(pub2048->Encrypt(Bytes("same"), a));
  ASSERT_TRUE(pub2048->Encrypt(Bytes("same"), b));
  EXPECT_NE(a, b);
  auto key = Container()->GetUserKey(AT_SIGNATURE);
  for (const auto& ct : {a, b}) {
    ASSERT_TRUE(key->Decrypt(ct, plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "same");
  }
  std::vector<std::uint8_t> empty;
  ASSERT_TRUE(pub2048->Encrypt({}, empty));
  ASSERT_TRUE(key->Decrypt(empty, plain));
  EXPECT_TRUE(plain.empty());
}

TEST_F(ProviderTest, AcquireFailuresLeaveTheirCodes) {
  struct Case {
    const char* what;
    std::optional<std::u16string> container;
    std::optional<std::u16string> provider;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"unknown provider", u"signer", u"No Such Provider", PROV_RSA_FULL, 0, NTE_KEYSET_NOT_DEF},
      {"wrong type for the name", u"signer", SoftwareProviderName(), 24, 0, NTE_PROV_TYPE_NO_MATCH},
      {"no provider of the type", u"signer", std::nullopt, 24, 0, NTE_PROV_TYPE_NOT_DEF},
      {"missing container", u"nobody", SoftwareProviderName(), PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"no container, flags 0", std::nullopt, std::nullopt, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"verify-only with a container", u"signer", std::nullopt, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_BAD_FLAGS},
      {"unknown flags", u"signer", std::nullopt, PROV_RSA_FULL, 0x20, NTE_BAD_FLAGS},
      {"escaping name", u"../signer", std::nullopt, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
  };
  for (const Case& c : cases) {
    SetLastCryptError(0);
    EXPECT_EQ(CryptAcquireContext(c.container, c.provider, c.type, c.flags), nullptr) << c.what;
    EXPECT_EQ(LastCryptError(), c.code) << c.what;
  }
  // The default provider of type 1 is the software provider.
  EXPECT_NE(CryptAcquireContext(u"signer", std::nullopt, PROV_RSA_FULL, 0), nullptr);
}

// Signing contexts are set up once per key and then reused: every reuse, in any thread,
// must still give what the standard tool gives, and none may carry one text's state into
// the next.
TEST_F(ProviderTest, ReusedSigningContextsAgreeWithOpensslInEveryThread) {
  const std::vector<std::string> texts = {"", "first text", std::string(5000, 'x'), "last \xd6\xd0"};
  std::vector<std::vector<std::uint8_t>> expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto data = Scratch("data" + std::to_string(i)), sig = Scratch("sig" + std::to_string(i));
    test::WriteText(data, texts[i]);
    auto r = RunOpenssl(
        {"dgst", "-sha1", "-sign", (Id("rsa2048") / "key.pem").string(), "-out", sig.string(), data.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expected.push_back(Reversed(ReadBytes(sig)));
  }
  constexpr int kThreads = 8, kRounds = 10;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto ctx = Container();
        for (std::size_t i = 0; i < texts.size(); ++i) {
          std::size_t which = (i + static_cast<std::size_t>(t)) % texts.size();
          if (!ctx || SignText(*ctx, texts[which]) != expected[which]) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// A handle keeps the key it was given, with its contexts, while the container's file is
// replaced; a handle taken afterwards signs with the new key, never with a context of the old.
TEST_F(ProviderTest, ReplacedKeyFileGivesNewHandlesTheNewKey) {
  auto before = Container();
  ASSERT_TRUE(before);
  auto oldKey = before->GetUserKey(AT_SIGNATURE);
  ASSERT_TRUE(oldKey);
  const std::vector<std::uint8_t> oldSignature = SignText(*before, "text");

  RemoveContainerKey(u"signer", AT_SIGNATURE);
  auto other = test::LoadPrivateKey(Id("rsa1024") / "key.pem");
  ASSERT_TRUE(other);
  ASSERT_TRUE(ImportKey(u"signer", AT_SIGNATURE, other.get(), nullptr));

  auto after = Container();
  ASSERT_TRUE(after);
  EXPECT_EQ(SignText(*after, "text").size(), 128u);
  auto hash = before->CreateHash(CALG_SHA1);
  std::vector<std::uint8_t> sig;
  ASSERT_TRUE(hash && hash->HashData(Bytes("text")) && oldKey->SignHash(*hash, sig));
  EXPECT_EQ(sig, oldSignature);
}

TEST_F(ProviderTest, ContextRefusesWhatItDoesNotHold) {
  auto ctx = Container();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->CreateHash(0x8003), nullptr);  // MD5
  EXPECT_EQ(LastCryptError(), NTE_BAD_ALGID);
  EXPECT_EQ(ctx->GetUserKey(AT_KEYEXCHANGE), nullptr);  // empty slot
  EXPECT_EQ(LastCryptError(), NTE_NO_KEY);
  EXPECT_EQ(ctx->GetUserKey(7), nullptr);
  EXPECT_EQ(LastCryptError(), NTE_BAD_KEY);
  EXPECT_EQ(VerifyContext()->GetUserKey(AT_SIGNATURE), nullptr);
  EXPECT_EQ(LastCryptError(), NTE_NO_KEY);
  const std::uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(ctx->ImportPublicKeyInfo(junk), nullptr);
  EXPECT_EQ(LastCryptError(), NTE_BAD_KEY);
  auto key = ctx->GetUserKey(AT_SIGNATURE);
  std::vector<std::uint8_t> plain;
  EXPECT_FALSE(key->Decrypt(std::vector<std::uint8_t>(255, 1), plain));  // not a whole block
  EXPECT_EQ(LastCryptError(), NTE_BAD_DATA);
}

TEST_F(ProviderTest, RandomBytesFillTheBufferAndDiffer) {
  auto ctx = VerifyContext();
  std::vector<std::uint8_t> a(32), b(32);
  ASSERT_TRUE(ctx->GenRandom(a));
  ASSERT_TRUE(ctx->GenRandom(b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(ctx->GenRandom({}));
}

}  // namespace
}  // namespace quor::platform::crypto
