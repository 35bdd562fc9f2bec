#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace quor::platform {
namespace {

const std::string kGbkZhongWen = "\xD6\xD0\xCE\xC4";  // 中文 in GBK

TEST(CodePage, GbkRoundTrip) {
  EXPECT_EQ(WideToCodePage(u"中文", "GBK"), kGbkZhongWen);
  EXPECT_EQ(CodePageToWide(kGbkZhongWen, "GBK"), u"中文");
  EXPECT_EQ(WideToCodePage(u"abc", "GBK"), "abc");
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  // Thai and an emoji (a surrogate pair, one character) are not in GBK.
  EXPECT_EQ(WideToCodePage(u"a\u0E01b", "GBK"), "a?b");
  EXPECT_EQ(WideToCodePage(u"x\U0001F600y", "GBK"), "x?y");
  // A lone surrogate is no character at all.
  std::u16string lone = u"a";
  lone += char16_t(0xD800);
  lone += u"b";
  EXPECT_EQ(WideToCodePage(lone, "GBK"), "a?b");
}

TEST(CodePage, InvalidNarrowBytesBecomeReplacementCharacters) {
  EXPECT_EQ(CodePageToWide("a\xFF"
                           "b",
                           "GBK"),
            u"a\uFFFDb");
  // A lead byte with nothing after it.
  EXPECT_EQ(CodePageToWide("ab\xD6", "GBK"), u"ab\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC3(x"), u"\uFFFD(x");
}

TEST(CodePage, Utf8AndWide) {
  EXPECT_EQ(WideToUtf8(u"中文"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(Utf8ToWide("\xE4\xB8\xAD\xE6\x96\x87"), u"中文");
  EXPECT_EQ(WideToUtf8(u""), "");
}

TEST(CodePage, KnownCodePages) {
  EXPECT_TRUE(IsKnownCodePage("GBK"));
  EXPECT_TRUE(IsKnownCodePage("CP936"));
  EXPECT_FALSE(IsKnownCodePage("NO-SUCH-CODEPAGE"));
}

}  // namespace
}  // namespace quor::platform
