// A call's answer written as text must be the very bytes the serialiser gives for its
// document, for every id and result the session sends, odd text included.
#include "host/rpc/result_line.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/rpc/json_values.h"
#include "platform/automation/variant.h"

namespace quor::host::rpc {
namespace {

using nlohmann::json;

TEST(ResultLine, SameBytesAsTheSerialisedDocument) {
  struct Text {
    const char* name;
    std::string bytes;
  };
  const std::vector<Text> texts = {
      {"empty", ""},
      {"base64", "QUJDRA+/=="},
      {"quote and backslash", "say \"hi\" \\ there /"},
      {"short escapes", "\b\f\n\r\t"},
      {"other controls", std::string("\x00\x01\x1f\x7f", 4)},
      {"two-byte UTF-8", "\xc3\xa9t\xc3\xa9"},
      {"three-byte UTF-8", "\xe4\xb8\xad\xe6\x96\x87 \xef\xbf\xbd"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"lone continuation byte", "a\x80z"},
      {"truncated sequence at the end", "ab\xe4\xb8"},
      {"truncated sequence before ASCII", "\xe4\xb8z"},
      {"overlong slash", "\xc0\xaf"},
      {"overlong three-byte", "\xe0\x80\xaf"},
      {"surrogate", "\xed\xa0\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"invalid lead bytes", "\xf5\xfe\xff"},
      {"invalid then valid", "\xff\xc3\xa9\"\n"},
  };
  std::vector<json> results = {nullptr, true, false, 0, -32768, 2147483647, -2147483647 - 1};
  std::vector<json> ids = {nullptr, 0, 7, -1, 9223372036854775807LL, 18446744073709551615ULL, "", "a\"b\\c\x01"};
  for (const Text& t : texts) {
    results.push_back(t.bytes);
    ids.push_back(t.bytes);
  }
  for (const json& id : ids)
    for (const json& result : results) {
      const std::string expected = Dump({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
      EXPECT_EQ(ResultLine(id, result), expected) << "id " << Dump(id) << ", result " << Dump(result);
    }
}

// Answers straight from the control's result: ASCII text of every length around the
// four-unit steps, with a character that needs an escape or is not ASCII at each place
// in it, and the other kinds of result.
TEST(ResultLine, AutomationResultSameBytesAsItsDocument) {
  using platform::Variant;
  const std::u16string odd[] = {u"\"",
                                u"\\",
                                u"\n",
                                std::u16string(1, u'\0'),
                                u"\x1f",
                                u"\x7f",
                                u"\x80",
                                u"\u00e9",
                                u"\u4e2d",
                                u"\xff3c",
                                std::u16string(1, char16_t(0xD800)),
                                u"\U0001F600"};
  std::vector<Variant> results = {Variant(), Variant(true), Variant(false), Variant(std::int16_t{-5}),
                                  Variant(std::int32_t{2147483647})};
  for (std::size_t length = 0; length <= 9; ++length) {
    std::u16string plain;
    for (std::size_t i = 0; i < length; ++i) plain += static_cast<char16_t>(u'+' + (i * 7) % 80);
    results.emplace_back(plain);
    for (const std::u16string& c : odd)
      for (std::size_t at = 0; at <= length; ++at) results.emplace_back(plain.substr(0, at) + c + plain.substr(at));
  }
  for (const json& id : {json(nullptr), json(12), json(-3), json("x\"y")})
    for (const Variant& result : results)
      EXPECT_EQ(ResultLine(id, result), ResultLine(id, VariantToJson(result)))
          << "id " << Dump(id) << ", result " << Dump(VariantToJson(result));
}

}  // namespace
}  // namespace quor::host::rpc
