// A call's answer written as text must be the very bytes the serialiser gives for its
// document, for every id and result the session sends, odd text included.
#include "host/rpc/result_line.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/rpc/json_values.h"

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

}  // namespace
}  // namespace quor::host::rpc
