#include "host/rpc/plain_json.h"

#include <cstdint>
#include <limits>
#include <string>

#include "platform/text/codepage.h"

namespace quor::host::rpc {

using nlohmann::json;

namespace {

// Containers nest at most this deep in the plain form: a request's params in its object.
constexpr int kMaxPlainDepth = 2;
// Digits that always fit in 64 bits, so that no integer here needs the full parser's range checks.
constexpr std::size_t kMaxPlainDigits = 18;

class PlainScanner {
 public:
  explicit PlainScanner(std::string_view text) : m_text(text) {}

  std::optional<json> Whole() {
    json value;
    if (!Value(value, 0)) return std::nullopt;
    SkipBlanks();
    if (m_at != m_text.size()) return std::nullopt;
    return value;
  }

  std::optional<PlainCall> Call() {
    if (!Take('{')) return std::nullopt;
    PlainCall call;
    bool version = false, method = false;
    if (!Take('}')) {
      do {
        std::string_view key;
        if (!StringView(key) || !Take(':')) return std::nullopt;
        if (key == "params") {
          if (!Args(call.args)) return std::nullopt;
          continue;
        }
        json value;
        if (!Value(value, 1)) return std::nullopt;
        if (key == "id") {
          call.id = std::move(value);
        } else if (key == "jsonrpc") {
          version = value.is_string() && value.get_ref<const std::string&>() == "2.0";
        } else if (key == "method") {
          method = value.is_string();
          if (method) call.method = std::move(value.get_ref<std::string&>());
        }
      } while (Take(','));
      if (!Take('}')) return std::nullopt;
    }
    SkipBlanks();
    if (m_at != m_text.size() || !version || !method) return std::nullopt;
    if (call.id && !call.id->is_string() && !call.id->is_number_integer() && !call.id->is_null()) return std::nullopt;
    return call;
  }

 private:
  void SkipBlanks() {
    while (m_at < m_text.size()) {
      const char c = m_text[m_at];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++m_at;
    }
  }
  bool Take(char c) {
    SkipBlanks();
    if (m_at >= m_text.size() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }
  bool Word(std::string_view word) {
    if (m_text.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }

  // A string of printable ASCII without escapes, its quotes taken.
  bool StringView(std::string_view& out) {
    if (!Take('"')) return false;
    const std::size_t from = m_at;
    for (; m_at < m_text.size(); ++m_at) {
      const auto c = static_cast<unsigned char>(m_text[m_at]);
      if (c == '"') {
        out = m_text.substr(from, m_at - from);
        ++m_at;
        return true;
      }
      if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    }
    return false;
  }
  bool String(std::string& out) {
    std::string_view view;
    if (!StringView(view)) return false;
    out.assign(view);
    return true;
  }

  // The params array as arguments; anything JsonToVariant would refuse is not plain here.
  bool Args(std::vector<platform::Variant>& args) {
    args.clear();
    if (!Take('[')) return false;
    if (Take(']')) return true;
    do {
      SkipBlanks();
      if (m_at < m_text.size() && m_text[m_at] == '"') {
        std::string_view text;
        if (!StringView(text)) return false;
        platform::Variant arg(platform::Utf8ToWide(text));
        args.push_back(std::move(arg));
        continue;
      }
      json value;
      if (!Value(value, kMaxPlainDepth)) return false;  // no container at this depth
      if (value.is_null()) {
        args.emplace_back();
      } else if (value.is_boolean()) {
        args.emplace_back(value.get<bool>());
      } else {
        const std::int64_t n = value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>())
                                                          : value.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return false;
        args.emplace_back(static_cast<std::int32_t>(n));
      }
    } while (Take(','));
    return Take(']');
  }

  // -?(0|[1-9][0-9]*), short enough to fit: the full parser makes a negative one a signed
  // integer and any other an unsigned one.
  bool Integer(json& out) {
    const bool negative = m_at < m_text.size() && m_text[m_at] == '-';
    if (negative) ++m_at;
    const std::size_t from = m_at;
    std::uint64_t value = 0;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
      value = value * 10 + static_cast<std::uint64_t>(m_text[m_at++] - '0');
    const std::size_t digits = m_at - from;
    if (digits == 0 || digits > kMaxPlainDigits || (digits > 1 && m_text[from] == '0')) return false;
    // A fraction or an exponent makes it a number of another kind.
    if (m_at < m_text.size() && (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E')) return false;
    if (negative)
      out = json(-static_cast<std::int64_t>(value));
    else
      out = json(value);
    return true;
  }

  bool Value(json& out, int depth) {
    SkipBlanks();
    if (m_at >= m_text.size()) return false;
    switch (m_text[m_at]) {
      case '"': {
        std::string s;
        if (!String(s)) return false;
        out = json(std::move(s));
        return true;
      }
      case '{': return depth < kMaxPlainDepth && Object(out, depth + 1);
      case '[': return depth < kMaxPlainDepth && Array(out, depth + 1);
      case 't': out = json(true); return Word("true");
      case 'f': out = json(false); return Word("false");
      case 'n': out = json(nullptr); return Word("null");
      default: return Integer(out);
    }
  }

  bool Object(json& out, int depth) {
    ++m_at;  // the brace
    out = json::object();
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(key) || !Take(':')) return false;
      json& slot = out[key];  // a repeated key keeps its last value, as with the full parser
      if (!Value(slot, depth)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool Array(json& out, int depth) {
    ++m_at;  // the bracket
    out = json::array();
    if (Take(']')) return true;
    do {
      json item;
      if (!Value(item, depth)) return false;
      out.push_back(std::move(item));
    } while (Take(','));
    return Take(']');
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

}  // namespace

std::optional<json> ScanPlainJson(std::string_view text) { return PlainScanner(text).Whole(); }

std::optional<PlainCall> ScanPlainCall(std::string_view text) { return PlainScanner(text).Call(); }

}  // namespace quor::host::rpc
