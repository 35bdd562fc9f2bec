#include "host/rpc/result_line.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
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

// Four UTF-16 units at a time, as 16-bit lanes of a word: a signature's Base64 is the
// common answer, and one unit at a time the test and the copy cost more than its encoding.
constexpr std::uint64_t kLanes = 0x0001000100010001;

// Nonzero when some lane of `x` is zero.
constexpr std::uint64_t ZeroLane(std::uint64_t x) { return (x - kLanes) & ~x & (0x8000 * kLanes); }

// Whether all four units are ASCII that a JSON string holds as it is.
constexpr bool PlainLanes(std::uint64_t w) {
  if (w & (0xFF80 * kLanes)) return false;
  // Every lane is below 0x80 now, so adding 0x60 carries into bit 7 for all but control characters.
  const std::uint64_t bit7 = 0x0080 * kLanes;
  return ((w + 0x0060 * kLanes) & bit7) == bit7 && !ZeroLane(w ^ ('"' * kLanes)) && !ZeroLane(w ^ ('\\' * kLanes));
}

constexpr bool PlainUnit(char16_t c) { return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\'; }

// Appends UTF-16 text that is ASCII and needs no escape as it is, in quotes; false, with
// `out` untouched, for any other.
bool AppendPlainWide(std::string& out, std::u16string_view text) {
  constexpr bool kWords = std::endian::native == std::endian::little;
  std::size_t i = 0;
  if constexpr (kWords) {
    for (; i + 4 <= text.size(); i += 4) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, sizeof w);
      if (!PlainLanes(w)) return false;
    }
  }
  for (; i < text.size(); ++i)
    if (!PlainUnit(text[i])) return false;

  const std::size_t from = out.size();
  out.resize(from + text.size() + 2);
  char* p = out.data() + from;
  *p++ = '"';
  i = 0;
  if constexpr (kWords) {
    for (; i + 4 <= text.size(); i += 4) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, sizeof w);
      const std::uint64_t pairs = w | (w >> 8);  // units 0,1 in bits 0-15, units 2,3 in bits 32-47
      const auto four = static_cast<std::uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000));
      std::memcpy(p + i, &four, sizeof four);
    }
  }
  for (; i < text.size(); ++i) p[i] = static_cast<char>(text[i]);
  p[text.size()] = '"';
  return true;
}

bool AppendScalar(std::string& out, const nlohmann::json& value) {
  if (value.is_string()) return AppendString(out, value.get_ref<const std::string&>());
  if (!value.is_null() && !value.is_boolean() && !value.is_number()) return false;
  // Integers, every id, in the serialiser's decimal form, without its locale-aware setup.
  char digits[24];
  std::to_chars_result end{};
  if (value.is_number_unsigned())
    end = std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>());
  else if (value.is_number_integer())
    end = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
  if (end.ptr) {
    out.append(digits, end.ptr);
    return true;
  }
  out += value.dump();
  return true;
}

// The answer line, written straight, when `appendResult` can write the result as it is;
// nullopt for an id or a result the serialiser must write.
template <typename AppendResult>
std::optional<std::string> PlainLine(const nlohmann::json& id, std::size_t resultSize, AppendResult appendResult) {
  std::string line;
  line.reserve(64 + resultSize);
  line = "{\"id\":";
  if (!AppendScalar(line, id)) return std::nullopt;
  line += ",\"jsonrpc\":\"2.0\",\"result\":";
  if (!appendResult(line)) return std::nullopt;
  line += '}';
  return line;
}

}  // namespace

std::string ResultLine(const nlohmann::json& id, const nlohmann::json& result) {
  const std::size_t size = result.is_string() ? result.get_ref<const std::string&>().size() : 0;
  if (auto line = PlainLine(id, size, [&](std::string& out) { return AppendScalar(out, result); })) return *line;
  // Invalid UTF-8 (or a structured value): the serialiser decides what is written.
  return Dump({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string ResultLine(const nlohmann::json& id, const platform::Variant& result) {
  if (result.Type() == platform::VarType::Bstr) {
    const std::u16string& text = result.Bstr();
    if (auto line = PlainLine(id, text.size(), [&](std::string& out) { return AppendPlainWide(out, text); }))
      return *line;
  }
  return ResultLine(id, VariantToJson(result));
}

}  // namespace quor::host::rpc
