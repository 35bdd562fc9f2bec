#include "host/rpc/plain_json.h"

#include <cstdint>
#include <string>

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
  bool String(std::string& out) {
    if (!Take('"')) return false;
    const std::size_t from = m_at;
    for (; m_at < m_text.size(); ++m_at) {
      const auto c = static_cast<unsigned char>(m_text[m_at]);
      if (c == '"') {
        out.assign(m_text.substr(from, m_at - from));
        ++m_at;
        return true;
      }
      if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    }
    return false;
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

}  // namespace quor::host::rpc
