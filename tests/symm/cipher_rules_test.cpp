// The cipher's rules beyond interoperability: ciphertext sizes, keys, algorithm names,
// what decryption refuses, and single DES without the legacy provider.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/base64.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "symm/symm_cipher.h"
#include "symm_support.h"

namespace quor::test {
namespace {

std::size_t DecodedSize(const std::string& text) {
  std::optional<std::vector<unsigned char>> bytes = core::Base64TextToBytes(text, false);
  return bytes ? bytes->size() : 0;
}

class CipherRulesTest : public ::testing::Test {
 protected:
  TempHome m_home;
  symm::CSymmCipher m_tdes;
  std::string m_key = KeyText(KeyBytes(24));
};

// Text and files pad alike: the same ciphertext size for each plaintext size, and a file
// comes back whole.
TEST_F(CipherRulesTest, TripleDesCiphertextSizesAsTextAndAsFiles) {
  const std::string in = (m_home.Root() / "in").string(), enc = (m_home.Root() / "enc").string(),
                    dec = (m_home.Root() / "dec").string();
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 8}, {7, 8}, {8, 16}, {1024, 1032}};
  for (auto [plain, cipher] : sizes) {
    SCOPED_TRACE(plain);
    std::string text = m_tdes.EncryptData(m_key, PatternBytes(plain));
    EXPECT_EQ(DecodedSize(text), cipher);
    EXPECT_EQ(text.size(), 4 * ((cipher + 2) / 3));

    WriteText(in, PatternBytes(plain));
    ASSERT_TRUE(m_tdes.EncryptFile(m_key, in, enc));
    EXPECT_EQ(ReadText(enc).size(), cipher);
    ASSERT_TRUE(m_tdes.DecryptFile(m_key, enc, dec));
    EXPECT_EQ(ReadText(dec), PatternBytes(plain));
  }
  EXPECT_EQ(m_tdes.EncryptData(m_key, "").size(), 12u);
}

TEST_F(CipherRulesTest, DefaultConstructionIsTripleDes) {
  symm::CSymmCipher named("T-DES");
  EXPECT_EQ(m_tdes.Algorithm(), 33);
  EXPECT_EQ(m_tdes.EncryptData(m_key, "abc"), named.EncryptData(m_key, "abc"));
}

TEST_F(CipherRulesTest, CodebookModeRepeatsEqualBlocks) {
  const std::string half = "8 bytes!";
  std::optional<std::vector<unsigned char>> c = core::Base64TextToBytes(m_tdes.EncryptData(m_key, half + half), false);
  ASSERT_TRUE(c && c->size() == 24);
  EXPECT_TRUE(std::equal(c->begin(), c->begin() + 8, c->begin() + 8));
  EXPECT_EQ(m_tdes.EncryptData(m_key, half + half), m_tdes.EncryptData(m_key, half + half));
}

TEST_F(CipherRulesTest, NamesIgnoreCaseAndUnknownNamesGiveNoCipher) {
  const struct {
    const char* name;
    int nid;
  } names[] = {{"des", 29}, {"t-des", 33}, {"T-des", 33}, {"aes-128", 418}, {"Aes-192", 422}, {"aes-256", 426}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    symm::CSymmCipher lower(n.name);
    EXPECT_EQ(lower.Algorithm(), n.nid);
    ASSERT_NE(lower.CipherForAlgorithm(), nullptr);
  }
  symm::CSymmCipher lower("aes-256"), upper("AES-256");
  const std::string key32 = KeyText(KeyBytes(32));
  EXPECT_EQ(lower.EncryptData(key32, "text"), upper.EncryptData(key32, "text"));

  for (const char* unknown : {"", "AES", "3DES", "AES-256-CBC", "T-DES "}) {
    SCOPED_TRACE(unknown);
    symm::CSymmCipher none(unknown);
    EXPECT_EQ(none.CipherForAlgorithm(), nullptr);
    EXPECT_EQ(none.EncryptData(key32, "text"), "");
    EXPECT_EQ(none.DecryptData(key32, m_tdes.EncryptData(m_key, "text")), "");
  }
}

TEST_F(CipherRulesTest, KeyBytesBeyondTheKeyLengthAreIgnored) {
  const std::string long32 = KeyBytes(32);
  const std::string first24 = long32.substr(0, 24);
  EXPECT_EQ(m_tdes.EncryptData(KeyText(long32), "same text"), m_tdes.EncryptData(KeyText(first24), "same text"));
  EXPECT_NE(m_tdes.EncryptData(KeyText(KeyBytes(24, 9)), "same text"),
            m_tdes.EncryptData(KeyText(first24), "same text"));
}

// A short key is refused rather than completed: a 16-byte two-key Triple-DES key, filled
// up with zeros, would be a different three-key key.
TEST_F(CipherRulesTest, KeysShorterThanTheCipherNeedsAreRefused) {
  const struct {
    const char* name;
    std::size_t tooShort;
    std::size_t enough;
  } rows[] = {{"DES", 7, 8},       {"T-DES", 16, 24},   {"T-DES", 23, 24},
              {"AES-128", 15, 16}, {"AES-192", 16, 24}, {"AES-256", 24, 32}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.tooShort));
    symm::CSymmCipher cipher(row.name);
    const std::string shortKey = KeyText(KeyBytes(row.tooShort));
    symm::KeyBuffer buffer;
    EXPECT_FALSE(cipher.DecodeKey(shortKey, buffer));
    EXPECT_EQ(cipher.EncryptData(shortKey, "text"), "");
    const std::string goodKey = KeyText(KeyBytes(row.enough));
    EXPECT_EQ(cipher.DecryptData(shortKey, cipher.EncryptData(goodKey, "text")), "");
    EXPECT_EQ(cipher.DecryptData(goodKey, cipher.EncryptData(goodKey, "text")), "text");
  }
}

TEST_F(CipherRulesTest, KeyTextLimits) {
  symm::KeyBuffer buffer;
  EXPECT_FALSE(m_tdes.DecodeKey("", buffer));
  EXPECT_EQ(m_tdes.EncryptData("", "text"), "");
  EXPECT_EQ(m_tdes.DecryptData("", m_tdes.EncryptData(m_key, "text")), "");

  // 256 characters still work (the key is their first 24 bytes); 257 are refused.
  std::string longest = KeyText(KeyBytes(192));
  ASSERT_EQ(longest.size(), 256u);
  EXPECT_EQ(m_tdes.EncryptData(longest, "text"), m_tdes.EncryptData(KeyText(KeyBytes(192).substr(0, 24)), "text"));
  EXPECT_EQ(m_tdes.DecryptData(longest, m_tdes.EncryptData(longest, "text")), "text");
  const std::string tooLong = longest + "A";
  EXPECT_EQ(m_tdes.EncryptData(tooLong, "text"), "");
  EXPECT_EQ(m_tdes.DecryptData(tooLong, m_tdes.EncryptData(longest, "text")), "");
}

TEST_F(CipherRulesTest, DecryptionRefusesWhatIsNotItsCiphertext) {
  const std::string good = m_tdes.EncryptData(m_key, PatternBytes(20));
  const std::string otherKey = KeyText(KeyBytes(24, 11));
  std::string damaged = good;
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';  // in the last block

  EXPECT_EQ(m_tdes.DecryptData(m_key, ""), "");
  EXPECT_EQ(m_tdes.DecryptData(m_key, "    "), "");
  // 12 bytes: not a whole number of blocks.
  EXPECT_EQ(m_tdes.DecryptData(m_key, KeyText(PatternBytes(12))), "");
  EXPECT_EQ(m_tdes.DecryptData(m_key, KeyText(PatternBytes(7))), "");
  EXPECT_NE(m_tdes.DecryptData(otherKey, good), PatternBytes(20));
  EXPECT_NE(m_tdes.DecryptData(m_key, damaged), PatternBytes(20));
  EXPECT_EQ(m_tdes.DecryptData(m_key, good), PatternBytes(20));
}

TEST_F(CipherRulesTest, DecryptedTextEndsAtItsFirstZeroByte) {
  const std::string withZero("before\0after", 12);
  EXPECT_EQ(m_tdes.DecryptData(m_key, m_tdes.EncryptData(m_key, withZero)), "before");
  EXPECT_EQ(m_tdes.DecryptData(m_key, m_tdes.EncryptData(m_key, std::string(1, '\0'))), "");
}

TEST_F(CipherRulesTest, NarrowTextIsEncryptedAsItsBytes) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  EXPECT_EQ(DecodedSize(m_tdes.EncryptData(m_key, gbk)), 8u);
  EXPECT_EQ(m_tdes.DecryptData(m_key, m_tdes.EncryptData(m_key, gbk)), gbk);
}

// Single DES is in OpenSSL's legacy provider; where that cannot be loaded, "DES" has no
// cipher and fails cleanly, while the other algorithms are unaffected.
TEST(CipherLegacyProviderTest, DesWithoutTheLegacyProviderFailsCleanly) {
  TempHome home;
  ScopedEnv env;
  std::filesystem::create_directories(home.Root() / "no-modules");
  env.Set("OPENSSL_MODULES", home.Root() / "no-modules");
  symm::CSymmCipher des("DES");
  symm::CSymmCipher tdes("T-DES");
  env.Restore();

  const std::string key8 = KeyText(KeyBytes(8));
  EXPECT_EQ(des.CipherForAlgorithm(), nullptr);
  EXPECT_EQ(des.EncryptData(key8, "text"), "");
  EXPECT_EQ(des.DecryptData(key8, KeyText(PatternBytes(8))), "");
  WriteText((home.Root() / "in").string(), "text");
  EXPECT_FALSE(des.EncryptFile(key8, (home.Root() / "in").string(), (home.Root() / "out").string()));
  EXPECT_NE(tdes.EncryptData(KeyText(KeyBytes(24)), "text"), "");

  symm::CSymmCipher desAgain("DES");
  EXPECT_NE(desAgain.EncryptData(key8, "text"), "");
}

}  // namespace
}  // namespace quor::test
