// The hexadecimal encoder against fixed vectors and, for every byte value, printf.
#include "platform/text/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace quor::platform {
namespace {

TEST(HexText, FixedVectorsInBothCases) {
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* lower;
    const char* upper;
  } cases[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x0f, 0xf0}, "0ff0", "0FF0"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef", "0123456789ABCDEF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexText(c.bytes), c.lower);
    EXPECT_EQ(HexText(c.bytes, HexCase::Upper), c.upper);
  }
}

TEST(HexText, EveryByteAsPrintfWritesIt) {
  std::vector<std::uint8_t> all(256);
  std::string lower, upper;
  for (int b = 0; b < 256; ++b) {
    all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    lower += pair;
    std::snprintf(pair, sizeof pair, "%02X", b);
    upper += pair;
  }
  EXPECT_EQ(HexText(all), lower);
  EXPECT_EQ(HexText(all, HexCase::Upper), upper);
}

}  // namespace
}  // namespace quor::platform
