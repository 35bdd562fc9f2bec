#include "core/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

namespace quor::core {
namespace {

std::string Encode(const std::string& s, bool reverse = false) {
  return BytesToBase64Text(reinterpret_cast<const unsigned char*>(s.data()), s.size(), reverse);
}

std::optional<std::string> Decode(const std::string& text, bool reverse = false) {
  auto bytes = Base64TextToBytes(text, reverse);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// RFC 4648 section 10.
TEST(Base64, KnownAnswers) {
  const std::pair<std::string, std::string> vectors[] = {
      {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(Encode(plain), text);
    EXPECT_EQ(Decode(text), plain);
  }
}

TEST(Base64, AgreesWithOpenSslForEveryLength) {
  for (int n = 1; n <= 300; ++n) {
    std::vector<unsigned char> bytes(n);
    RAND_bytes(bytes.data(), n);
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    expected.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(), n));
    EXPECT_EQ(BytesToBase64Text(bytes, false), expected) << n;
    EXPECT_EQ(Base64TextToBytes(expected, false), bytes) << n;
  }
}

TEST(Base64, EmptyInputs) {
  EXPECT_EQ(BytesToBase64Text(nullptr, 3, false), "");
  EXPECT_EQ(Encode(""), "");
  unsigned char dst[4];
  std::size_t count = 99;
  EXPECT_FALSE(Base64TextToBytes("", dst, sizeof dst, &count, false));
  EXPECT_EQ(count, 99u);
  // Blanks only: zero bytes, and that is a success.
  EXPECT_TRUE(Base64TextToBytes("  \n ", dst, sizeof dst, &count, false));
  EXPECT_EQ(count, 0u);
}

TEST(Base64, BlanksAnywhereAreIgnored) {
  for (const char* text : {"Zm9v\nYmFy", " Zm9vYmFy ", "Zm 9v Ym Fy\n", "Zm9v\r\nYmFy\r\n", "\tZm9vYmFy"})
    EXPECT_EQ(Decode(text), "foobar") << text;
}

TEST(Base64, ReverseFlag) {
  EXPECT_EQ(Encode("\x01\x02\x03", true), Encode("\x03\x02\x01"));
  EXPECT_EQ(Decode(Encode("\x03\x02\x01"), true), "\x01\x02\x03");
}

TEST(Base64, NoLineBreaksHoweverLong) {
  std::string text = Encode(std::string(3000, 'x'));
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Base64, ShortLastGroupCountsMissingCharactersAsPadding) {
  EXPECT_EQ(Decode("Zm9vYg"), "foob");
  EXPECT_EQ(Decode("Zm9vYmE"), "fooba");
  EXPECT_EQ(Decode("Z")->size(), 1u);
}

TEST(Base64, DestinationCapacityIsHonoured) {
  unsigned char dst[5];
  std::size_t count = 0;
  EXPECT_FALSE(Base64TextToBytes("Zm9vYmFy", dst, 5, &count, false));  // 6 bytes will not fit
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Base64TextToBytes("Zm9vYmE=", dst, 5, &count, false));
  EXPECT_EQ(count, 5u);
}

// Any text, valid or not, stays inside a destination of the stated size. Run under the
// address sanitizer, an overrun here is a failure.
TEST(Base64, DecoderStaysInsideItsDestinationForAnyInput) {
  const std::string alphabet = "ABCxyz019+/=  \n\r\t*~\x80\xff";
  std::vector<unsigned char> random(4096);
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  for (std::size_t len = 1; len < 64; ++len) {
    for (int round = 0; round < 20; ++round) {
      std::unique_ptr<char[]> text(new char[len]);
      for (std::size_t i = 0; i < len; ++i)
        text[i] = alphabet[random[(len * 31 + round * 7 + i) % random.size()] % alphabet.size()];
      std::size_t kept = 0;
      for (std::size_t i = 0; i < len; ++i)
        if (text[i] != '\n' && text[i] != ' ' && text[i] != '\r' && text[i] != '\t') ++kept;
      std::unique_ptr<unsigned char[]> dst(new unsigned char[DecodedCapacity(kept)]);
      std::size_t count = 0;
      ASSERT_EQ(Base64Decode(text.get(), len, dst.get(), &count), 0);
      EXPECT_LT(count, DecodedCapacity(kept));
    }
  }
}

TEST(Base64, CodecStatusForMissingArguments) {
  unsigned char b[8];
  char c[8];
  std::size_t n;
  EXPECT_EQ(Base64Encode(nullptr, 1, c, &n), 1);
  EXPECT_EQ(Base64Encode(b, 1, nullptr, &n), 1);
  EXPECT_EQ(Base64Decode("QQ==", 0, b, &n), 1);
  EXPECT_EQ(Base64Decode("QQ==", 4, b, nullptr), 1);
  // A length of 0 measures a zero-terminated source.
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("foo"), 0, c, &n), 0);
  EXPECT_STREQ(c, "Zm9v");
}

}  // namespace
}  // namespace quor::core
