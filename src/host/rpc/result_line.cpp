#include "host/rpc/result_line.h"

#include <array>
#include <string_view>

#include "host/rpc/json_values.h"

namespace quor::host::rpc {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (non-empty, first byte
// 0x80 or above), or 0 when it is not one: overlong forms, surrogates and code points
// beyond U+10FFFF are not, as for the serialiser.
std::size_t Utf8SequenceLength(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continues = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < s.size() && at(i) >= low && at(i) <= high;
  };
  const unsigned char lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continues(1, low, high) && continues(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

// The bytes a JSON string cannot hold as they are, or that start a multi-byte character;
// answers are mostly Base64, where the scan only ever skips.
constexpr std::array<bool, 256> kNotPlain = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return table;
}();

// Appends `text` as a JSON string the way the serialiser writes it (short escapes where
// JSON has them, \u00xx for other control characters, everything else as it is). False,
// with `out` partly written, when `text` is not valid UTF-8.
bool AppendString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plainFrom = 0;
  for (std::size_t i = 0;;) {
    while (i < text.size() && !kNotPlain[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length == 0) return false;
      i += length;
      continue;
    }
    out.append(text.substr(plainFrom, i - plainFrom));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    plainFrom = ++i;
  }
  out.append(text.substr(plainFrom));
  out += '"';
  return true;
}

bool AppendScalar(std::string& out, const nlohmann::json& value) {
  if (value.is_string()) return AppendString(out, value.get_ref<const std::string&>());
  if (!value.is_null() && !value.is_boolean() && !value.is_number()) return false;
  out += value.dump();
  return true;
}

}  // namespace

std::string ResultLine(const nlohmann::json& id, const nlohmann::json& result) {
  std::string line;
  line.reserve(64 + (result.is_string() ? result.get_ref<const std::string&>().size() : 0));
  line = "{\"id\":";
  if (AppendScalar(line, id)) {
    line += ",\"jsonrpc\":\"2.0\",\"result\":";
    if (AppendScalar(line, result)) {
      line += '}';
      return line;
    }
  }
  // Invalid UTF-8 (or a structured value): the serialiser decides what is written.
  return Dump({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

}  // namespace quor::host::rpc
