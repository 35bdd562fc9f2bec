#include "platform/text/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/handles/c_handle.h"
namespace quor::platform {
namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const std::string kUtf8 = "UTF-8";

using IconvPtr = CHandle<void, &iconv_close>;

// Null when iconv has no such conversion.
IconvPtr TryOpen(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return IconvPtr(cd);
}

// The two descriptors of one code page, each opened when first needed.
struct CodePageConverters {
  std::string codePage;
  IconvPtr toWide;
  IconvPtr fromWide;
};

// One thread's descriptors: those of UTF-8 and those of the last other code page asked for,
// which is the CodePage setting unless a caller names another; asking for a different one
// drops them. Opening a descriptor loads a conversion module, which costs more than most
// conversions, so they are kept and only reset between uses.
class ThreadConverters {
 public:
  iconv_t ToWide(const std::string& codePage) {
    CodePageConverters& c = For(codePage);
    return Ready(c.toWide, kUtf16, codePage);
  }
  iconv_t FromWide(const std::string& codePage) {
    CodePageConverters& c = For(codePage);
    return Ready(c.fromWide, codePage, kUtf16);
  }

 private:
  CodePageConverters& For(const std::string& codePage) {
    if (codePage == m_utf8.codePage) return m_utf8;
    if (codePage != m_other.codePage) m_other = CodePageConverters{codePage, nullptr, nullptr};
    return m_other;
  }
  static iconv_t Ready(IconvPtr& slot, const std::string& to, const std::string& from) {
    if (!slot) {
      slot = TryOpen(to, from);
      if (!slot) throw std::runtime_error("code page conversion from " + from + " to " + to + " is not available");
    }
    // A conversion that stopped early may have left a shift state behind.
    auto cd = static_cast<iconv_t>(slot.get());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }

  CodePageConverters m_utf8{kUtf8, nullptr, nullptr};
  CodePageConverters m_other;
};

thread_local ThreadConverters t_converters;

// Runs iconv over the whole input; each input unit that cannot be converted is skipped
// and `replacement` (already in the target encoding) is written in its place. The result
// is built in its own character type and trimmed to its size, so a long text costs its
// size once, not a working buffer and a copy.
template <class Char>
std::basic_string<Char> Convert(iconv_t cd, const char* in, std::size_t inLen, std::size_t unit,
                                std::basic_string_view<Char> replacement) {
  std::basic_string<Char> out;
  // Room for the common case (each unit in, at most two bytes out); grown when short.
  out.resize((inLen * 2 + 16) / sizeof(Char));
  auto bytes = [&out] { return out.size() * sizeof(Char); };
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = inLen;
  std::size_t used = 0;  // bytes written
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(out.data()) + used;
    std::size_t outLeft = bytes() - used;
    std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    used = bytes() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ: an invalid or unmappable unit; EINVAL: an incomplete one at the end.
    const std::size_t at = used / sizeof(Char);
    if (out.size() - at < replacement.size()) out.resize(out.size() * 2 + replacement.size());
    std::copy(replacement.begin(), replacement.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    used += replacement.size() * sizeof(Char);
    std::size_t skip = errno == EINVAL ? inLeft : std::min(unit, inLeft);
    // A UTF-16 surrogate pair is one character: skip both halves at once.
    if (unit == 2 && skip == 2 && inLeft >= 4) {
      char16_t c;
      std::memcpy(&c, inPtr, 2);
      if (c >= 0xD800 && c <= 0xDBFF) {
        char16_t d;
        std::memcpy(&d, inPtr + 2, 2);
        if (d >= 0xDC00 && d <= 0xDFFF) skip = 4;
      }
    }
    inPtr += skip;
    inLeft -= skip;
  }
  out.resize(used / sizeof(Char));
  out.shrink_to_fit();
  return out;
}

// The whole input converted from the initial state, shift state flushed; nullopt on any error.
// The output grows as needed, so that a long text costs about its own size.
std::optional<std::string> ConvertExactly(iconv_t cd, const char* in, std::size_t inLen) {
  std::string out(inLen * 2 + 16, '\0');
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = inLen;
  std::size_t used = 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // The input first, then the shift state's closing bytes; short of room, the output grows and
  // the call resumes where it stopped.
  for (bool inputTaken = false;;) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t rc =
        inputTaken ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno != E2BIG) return std::nullopt;
      out.resize(out.size() * 2);
      continue;
    }
    if (inputTaken) break;
    inputTaken = true;
  }
  out.resize(used);
  return out;
}

std::u16string BytesToU16(const std::string& bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

constexpr std::u16string_view kReplacementUtf16 = u"\uFFFD";

}  // namespace

bool IsKnownCodePage(const std::string& codePage) { return TryOpen(kUtf16, codePage) != nullptr; }

std::string NarrowCodePageProblem(const std::string& codePage) {
  if (codePage.empty()) return "is empty: name a code page such as GBK";
  // "//TRANSLIT" and "//IGNORE" would change what unconvertible text becomes.
  if (codePage.find('/') != std::string::npos) return "carries iconv options (\"//...\"): name the code page alone";
  IconvPtr toWide = TryOpen(kUtf16, codePage);
  IconvPtr fromWide = TryOpen(codePage, kUtf16);
  if (!toWide || !fromWide) return "is not a code page iconv knows (see iconv -l)";
  // One character at a time: a stateful encoding (ISO-2022-JP, UTF-7) treats some ASCII
  // bytes as the start of a shift sequence, which shows only when they stand alone.
  bool asciiBothWays = true;
  for (char16_t c = 0; c < 0x80 && asciiBothWays; ++c) {
    const char byte = static_cast<char>(c);
    auto wide = ConvertExactly(static_cast<iconv_t>(toWide.get()), &byte, 1);
    auto narrow = ConvertExactly(static_cast<iconv_t>(fromWide.get()), reinterpret_cast<const char*>(&c), 2);
    asciiBothWays = wide && BytesToU16(*wide) == std::u16string(1, c) && narrow && *narrow == std::string(1, byte);
  }
  if (!asciiBothWays)
    return "is not ASCII-compatible: iconv does not map every byte 0x00-0x7F to the same character U+0000-U+007F "
           "and back (wide encodings such as UTF-16 never do; glibc's SHIFT_JIS reads 0x5C as the yen sign and 0x7E "
           "as an overline: use CP932 for Japanese)";
  return {};
}

std::string WideToCodePage(std::u16string_view wide, const std::string& codePage) {
  return Convert<char>(t_converters.FromWide(codePage), reinterpret_cast<const char*>(wide.data()), wide.size() * 2, 2,
                       "?");
}

std::u16string CodePageToWide(std::string_view bytes, const std::string& codePage) {
  return Convert<char16_t>(t_converters.ToWide(codePage), bytes.data(), bytes.size(), 1, kReplacementUtf16);
}

std::string WideToUtf8(std::u16string_view wide) {
  if (IsAscii(wide)) return std::string(wide.begin(), wide.end());
  return Convert<char>(t_converters.FromWide(kUtf8), reinterpret_cast<const char*>(wide.data()), wide.size() * 2, 2,
                       "\xEF\xBF\xBD");
}
std::u16string Utf8ToWide(std::string_view utf8) {
  if (IsAscii(utf8)) return std::u16string(utf8.begin(), utf8.end());
  return Convert<char16_t>(t_converters.ToWide(kUtf8), utf8.data(), utf8.size(), 1, kReplacementUtf16);
}

std::optional<std::u16string> Utf8ToWideExactly(std::string_view utf8) {
  if (IsAscii(utf8)) return std::u16string(utf8.begin(), utf8.end());
  auto bytes = ConvertExactly(t_converters.ToWide(kUtf8), utf8.data(), utf8.size());
  if (!bytes) return std::nullopt;
  return BytesToU16(*bytes);
}
std::optional<std::string> WideToCodePageExactly(std::u16string_view wide, const std::string& codePage) {
  return ConvertExactly(t_converters.FromWide(codePage), reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

}  // namespace quor::platform
