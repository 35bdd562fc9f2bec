// The quick reading of plain JSON must give exactly the full parser's value, kinds of
// number included, and must leave everything outside its plain form to the full parser.
#include "host/rpc/plain_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/rpc/json_parse.h"

namespace quor::host::rpc {
namespace {

using nlohmann::json;

// The value with each number's kind spelled out, which equality of values ignores.
std::string Shape(const json& j) {
  switch (j.type()) {
    case json::value_t::object: {
      std::string s = "{";
      for (const auto& [k, v] : j.items()) s += k + ":" + Shape(v) + ",";
      return s + "}";
    }
    case json::value_t::array: {
      std::string s = "[";
      for (const json& v : j) s += Shape(v) + ",";
      return s + "]";
    }
    case json::value_t::number_integer: return "i" + j.dump();
    case json::value_t::number_unsigned: return "u" + j.dump();
    default: return j.dump();
  }
}

TEST(PlainJson, GivesTheFullParsersValueOrLeavesTheText) {
  struct Case {
    std::string text;
    bool plain;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"SignedData","params":["0123abcd","message 7"]})", true},
      {" \t\r\n{ \"id\" : \"a b\" , \"params\" : [ ] , \"x\" : { } } \n", true},
      {R"({"id":-0,"a":0,"b":-12,"c":999999999999999999,"d":-999999999999999999})", true},
      {R"({"t":true,"f":false,"n":null,"p":[null,true,1,"~"]})", true},
      {R"({"id":1,"id":"last","params":[1],"params":[2,3]})", true},
      {R"(["a",[1,2],{"k":"v"}])", true},
      {"\"just text\"", true},
      {"42", true},
      {"[]", true},
      // Left to the full parser: valid JSON outside the plain form ...
      {R"({"s":"a\"b"})", false},
      {R"({"s":"\u0041"})", false},
      {"{\"s\":\"\xc3\xa9\"}", false},
      {"{\"s\":\"\x7f\"}", false},
      {R"({"n":1.5})", false},
      {R"({"n":1e3})", false},
      {R"({"n":1E3})", false},
      {R"({"n":1000000000000000000})", false},
      {R"({"n":-1000000000000000000})", false},
      {R"({"n":18446744073709551616})", false},
      {R"({"a":{"b":[]}})", false},
      {R"([[[]]])", false},
      {"\xef\xbb\xbf{}", false},
      // ... and every text that is not JSON.
      {"", false},
      {"   ", false},
      {"{", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{'a':1}", false},
      {"{\"a\":01}", false},
      {"{\"a\":-}", false},
      {"{\"a\":+1}", false},
      {"{\"a\":tru}", false},
      {"{\"a\":nulll}", false},
      {"{\"a\":1} x", false},
      {"{} {}", false},
      {"{\"a\":\"unterminated}", false},
      {std::string("{\"a\":\"\0\"}", 9), false},
      {"{\"a\":\"tab\there\"}", false},
      {"{\"a\":1}\f", false},
  };
  for (const Case& c : cases) {
    std::optional<json> plain = ScanPlainJson(c.text);
    EXPECT_EQ(plain.has_value(), c.plain) << c.text;
    if (!plain) continue;
    const json full = json::parse(c.text);
    EXPECT_EQ(Shape(*plain), Shape(full)) << c.text;
    // ParseJson takes the quick reading, and gives the same.
    std::optional<json> parsed = ParseJson(c.text, nullptr);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(Shape(*parsed), Shape(full)) << c.text;
  }
}

}  // namespace
}  // namespace quor::host::rpc
