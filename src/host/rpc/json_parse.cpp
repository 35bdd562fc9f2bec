#include "host/rpc/json_parse.h"

#include <utility>
#include <vector>

#include "host/rpc/plain_json.h"
#include "platform/os/out_param.h"

namespace quor::host::rpc {

using nlohmann::json;

namespace {

// A parse error echoes the token it stopped in, which may be megabytes of a string.
constexpr std::size_t kMaxReasonBytes = 240;

std::string Shorten(std::string text) {
  if (text.size() <= kMaxReasonBytes) return text;
  std::size_t cut = kMaxReasonBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  text.resize(cut);
  return text + "...";
}

// Builds the value from the parser's events. Unlike the library's own builder it takes
// the lexer's strings instead of copying them, and drops what lies below kMaxJsonDepth.
class ShallowBuilder {
 public:
  bool null() { return Add(json(nullptr)); }
  bool boolean(bool b) { return Add(json(b)); }
  bool number_integer(json::number_integer_t n) { return Add(json(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return Add(json(n)); }
  bool number_float(json::number_float_t n, const std::string&) { return Add(json(n)); }
  bool string(std::string& s) { return Add(json(std::move(s))); }
  bool binary(json::binary_t& b) { return Add(json::binary(std::move(b))); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    if (!m_dropped) m_key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix; keep its explanation.
    std::string what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.") && close != std::string::npos)
      what.erase(0, close + 2);
    m_error = Shorten(std::move(what));
    return false;
  }

  json& Root() { return m_root; }
  const std::string& Error() const { return m_error; }

 private:
  json* Place(json&& v) {
    if (m_open.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    json& parent = *m_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[m_key];  // a repeated key keeps its last value
    slot = std::move(v);
    return &slot;
  }
  bool Add(json&& v) {
    if (!m_dropped) Place(std::move(v));
    return true;
  }
  bool Open(json&& container) {
    if (m_dropped) {
      ++m_dropped;
      return true;
    }
    json* placed = Place(std::move(container));
    if (m_open.size() + 1 == kMaxJsonDepth)
      m_dropped = 1;
    else
      m_open.push_back(placed);  // stays valid: only the innermost open container grows
    return true;
  }
  bool Close() {
    if (m_dropped)
      --m_dropped;
    else
      m_open.pop_back();
    return true;
  }

  json m_root;
  std::vector<json*> m_open;  // containers being filled, outermost first
  std::size_t m_dropped = 0;  // how deep inside a container whose content is dropped
  std::string m_key;
  std::string m_error;
};

}  // namespace

std::optional<json> ParseJson(std::string_view text, std::string* why) {
  // Most requests are plain; the full parser's lexer costs several times the scan.
  if (std::optional<json> plain = ScanPlainJson(text)) return plain;
  ShallowBuilder builder;
  if (!json::sax_parse(text, &builder)) {
    platform::SetIfWanted(why, builder.Error());
    return std::nullopt;
  }
  return std::move(builder.Root());
}

}  // namespace quor::host::rpc
