#include "platform/text/codepage.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/config/narrow_text.h"
#include "platform/config/settings.h"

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

// Text from outside is refused, not patched, when it does not convert whole.
TEST(CodePage, ExactConversionsRefuseWhatTheOthersReplace) {
  const Settings before = *CurrentSettings();
  Settings s = before;
  s.CodePage = "GBK";
  OverrideSettings(s);
  std::u16string lone = u"a";
  lone += char16_t(0xDC00);
  const std::pair<std::string, std::optional<std::u16string>> utf8[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xC3(", std::nullopt},        // a lead byte without its continuation
      {"\xE4\xB8", std::nullopt},      // cut short at the end
      {"\xC0\xAF", std::nullopt},      // an overlong "/"
      {"\xED\xA0\x80", std::nullopt},  // a surrogate written as UTF-8
      {kGbkZhongWen, std::nullopt},    // GBK is no UTF-8
  };
  for (const auto& [bytes, wide] : utf8) EXPECT_EQ(Utf8ToWideExactly(bytes), wide) << bytes;
  const std::pair<std::u16string, std::optional<std::string>> narrow[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"中文", kGbkZhongWen},
      {u"aกb", std::nullopt},
      {u"x😀y", std::nullopt},
      {lone, std::nullopt},
  };
  for (const auto& [wide, bytes] : narrow) EXPECT_EQ(WideToNarrowExactly(wide), bytes) << WideToUtf8(wide);
  OverrideSettings(before);
}

TEST(CodePage, KnownCodePages) {
  EXPECT_TRUE(IsKnownCodePage("GBK"));
  EXPECT_TRUE(IsKnownCodePage("CP936"));
  EXPECT_FALSE(IsKnownCodePage("NO-SUCH-CODEPAGE"));
}

// Descriptors are kept between conversions; these would show one kept too long.
TEST(CodePage, FollowsTheCodePageSettingWhenItChanges) {
  const Settings before = *CurrentSettings();
  Settings s = before;
  const std::pair<const char*, std::string> steps[] = {{"GBK", kGbkZhongWen},
                                                       {"UTF-8", "\xE4\xB8\xAD\xE6\x96\x87"},
                                                       {"GBK", kGbkZhongWen},
                                                       {"BIG5", "\xA4\xA4\xA4\xE5"},
                                                       {"UTF-8", "\xE4\xB8\xAD\xE6\x96\x87"}};
  for (const auto& [codePage, bytes] : steps) {
    s.CodePage = codePage;
    OverrideSettings(s);
    EXPECT_EQ(WideToNarrow(u"中文"), bytes) << codePage;
    EXPECT_EQ(NarrowToWide(bytes), u"中文") << codePage;
  }
  OverrideSettings(before);
}

// ASCII text skips iconv; it must come out as iconv would give it, next to text that does not.
TEST(CodePage, AsciiTextConvertsAsIconvWould) {
  const Settings before = *CurrentSettings();
  Settings s = before;
  s.CodePage = "GBK";
  OverrideSettings(s);
  const std::string texts[] = {"", "plain", std::string("\0\x01\t\x7F", 4), "a\\b~c", "ab" + kGbkZhongWen, "\x80"};
  for (const std::string& t : texts) {
    std::u16string wide = CodePageToWide(t, "GBK");
    EXPECT_EQ(NarrowToWide(t), wide);
    EXPECT_EQ(WideToNarrow(wide), WideToCodePage(wide, "GBK"));
    EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
  }
  OverrideSettings(before);
}

TEST(CodePage, NothingCarriesOverFromTheConversionBefore) {
  // A lead byte cut off at the end of one text must not join the first byte of the next.
  EXPECT_EQ(CodePageToWide("a\xD6", "GBK"), u"a\uFFFD");
  EXPECT_EQ(CodePageToWide("\xD0", "GBK"), u"\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xE4\xB8"), u"\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xAD"), u"\uFFFD");
}

TEST(CodePage, ThreadsConvertWithTheirOwnDescriptors) {
  const std::pair<const char*, std::string> codePages[] = {
      {"GBK", kGbkZhongWen}, {"UTF-8", "\xE4\xB8\xAD\xE6\x96\x87"}, {"BIG5", "\xA4\xA4\xA4\xE5"}};
  std::vector<int> failures(std::size(codePages));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::size(codePages); ++t)
    threads.emplace_back([&, t] {
      const auto& [codePage, bytes] = codePages[t];
      for (int i = 0; i < 2000; ++i)
        if (WideToCodePage(u"中文", codePage) != bytes || CodePageToWide(bytes, codePage) != u"中文") ++failures[t];
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(std::size(codePages), 0));
}

}  // namespace
}  // namespace quor::platform
