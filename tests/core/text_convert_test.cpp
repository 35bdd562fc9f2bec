#include "core/text_convert.h"

#include <gtest/gtest.h>

#include "platform/config/settings.h"

namespace quor::core {
namespace {

TEST(AnsiToUtf8, ConvertsCodePageTextToUtf8Bytes) {
  platform::Settings s;
  s.CodePage = "GBK";
  platform::OverrideSettings(s);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ASCII 123", "plain ASCII 123"},
      // Two GBK bytes a character become three UTF-8 bytes: 1.5 times as long.
      {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    AnsiToUtf8(text);
    EXPECT_EQ(text, out);
  }
}

}  // namespace
}  // namespace quor::core
