#include "secret/share_record.h"

#include <array>

#include "core/base64.h"

namespace quor::secret {
namespace {

constexpr std::string_view kFieldEnd = ", ";

bool IsDecoderWhitespace(char c) { return c == '\n' || c == ' ' || c == '\r' || c == '\t'; }

bool IsAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::optional<std::int32_t> ParseCount(std::string_view digits) {
  // Nine digits keep the value inside 32 bits; no share needs more than two.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads the fields in their written order, each key searched only after the previous
// value, so no text inside a value can be taken for a later key.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : m_text(text) {}

  std::optional<std::string_view> Next(std::string_view key) {
    std::size_t at = m_text.find(key, m_pos);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t begin = at + key.size();
    std::size_t end = m_text.find(kFieldEnd, begin);
    if (end == std::string_view::npos) return std::nullopt;
    m_pos = end;
    return m_text.substr(begin, end - begin);
  }

  std::optional<std::string_view> Last(std::string_view key) {
    std::size_t at = m_text.find(key, m_pos);
    if (at == std::string_view::npos) return std::nullopt;
    return m_text.substr(at + key.size());
  }

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

bool IsStrictBase64(std::string_view text) {
  std::size_t count = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (IsDecoderWhitespace(c)) continue;
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || !IsAlphabet(c)) {
      return false;
    }
    ++count;
  }
  return count % 4 == 0 && padding <= 2;
}

std::string FormatShareText(const ShareRecord& r) {
  std::string text = "N=" + std::to_string(r.N) + ", D=" + std::to_string(r.D) + ", n=" + std::to_string(r.n) +
                     ", p=" + r.p + ", Seg=" + r.Seg + ", Must=" + r.Must + ", MustNum=" + std::to_string(r.MustNum);
  return core::BytesToBase64Text(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false);
}

std::optional<ShareRecord> ParseShareText(std::string_view shareText) {
  if (shareText.size() > kMaxShareTextChars || !IsStrictBase64(shareText)) return std::nullopt;
  auto bytes = core::Base64TextToBytes(shareText, false);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());

  FieldReader reader(text);
  auto N = reader.Next("N=");
  auto D = N ? reader.Next("D=") : std::nullopt;
  auto n = D ? reader.Next("n=") : std::nullopt;
  auto p = n ? reader.Next("p=") : std::nullopt;
  auto Seg = p ? reader.Next("Seg=") : std::nullopt;
  auto Must = Seg ? reader.Next("Must=") : std::nullopt;
  auto MustNum = Must ? reader.Last("MustNum=") : std::nullopt;
  if (!MustNum) return std::nullopt;

  if (p->empty() || p->size() > kMaxShareValueChars || Seg->size() > kMaxShareValueChars ||
      Must->size() > kMaxMustChars || !IsStrictBase64(*p) || !IsStrictBase64(*Seg))
    return std::nullopt;

  ShareRecord r;
  std::array<std::pair<std::string_view, std::int32_t*>, 4> numbers{
      {{*N, &r.N}, {*D, &r.D}, {*n, &r.n}, {*MustNum, &r.MustNum}}};
  for (auto& [digits, target] : numbers) {
    auto value = ParseCount(digits);
    if (!value) return std::nullopt;
    *target = *value;
  }
  r.p = *p;
  r.Seg = *Seg;
  r.Must = *Must;
  return r;
}

}  // namespace quor::secret
