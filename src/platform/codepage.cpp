#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/settings.h"

namespace quor::platform {
namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

IconvPtr Open(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("code page conversion from " + from + " to " + to + " is not available");
  return IconvPtr(cd);
}

// Runs iconv over the whole input; each input unit that cannot be converted is skipped
// and `replacement` (already in the target encoding) is written in its place.
std::string Convert(const std::string& to, const std::string& from, const char* in, std::size_t inLen, std::size_t unit,
                    std::string_view replacement) {
  IconvPtr cd = Open(to, from);
  std::string out;
  out.resize(inLen * 2 + 16);
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = inLen;
  std::size_t used = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t rc = iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ: an invalid or unmappable unit; EINVAL: an incomplete one at the end.
    if (out.size() - used < replacement.size()) out.resize(out.size() * 2);
    out.replace(used, replacement.size(), replacement);
    used += replacement.size();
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
  out.resize(used);
  return out;
}

std::u16string BytesToU16(const std::string& bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

const std::string kReplacementUtf16 = [] {
  char16_t c = 0xFFFD;
  return std::string(reinterpret_cast<const char*>(&c), 2);
}();

}  // namespace

const std::string& NarrowCodePage() { return CurrentSettings().CodePage; }

bool IsKnownCodePage(const std::string& codePage) {
  iconv_t cd = iconv_open(kUtf16, codePage.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

std::string WideToCodePage(std::u16string_view wide, const std::string& codePage) {
  return Convert(codePage, kUtf16, reinterpret_cast<const char*>(wide.data()), wide.size() * 2, 2, "?");
}

std::u16string CodePageToWide(std::string_view bytes, const std::string& codePage) {
  return BytesToU16(Convert(kUtf16, codePage, bytes.data(), bytes.size(), 1, kReplacementUtf16));
}

std::string WideToNarrow(std::u16string_view wide) { return WideToCodePage(wide, NarrowCodePage()); }
std::u16string NarrowToWide(std::string_view narrow) { return CodePageToWide(narrow, NarrowCodePage()); }

std::string WideToUtf8(std::u16string_view wide) {
  return Convert("UTF-8", kUtf16, reinterpret_cast<const char*>(wide.data()), wide.size() * 2, 2, "\xEF\xBF\xBD");
}
std::u16string Utf8ToWide(std::string_view utf8) {
  return BytesToU16(Convert(kUtf16, "UTF-8", utf8.data(), utf8.size(), 1, kReplacementUtf16));
}

std::string NarrowPathToFs(std::string_view narrowPath) { return WideToUtf8(NarrowToWide(narrowPath)); }
std::string FsPathToNarrow(std::string_view fsPath) { return WideToNarrow(Utf8ToWide(fsPath)); }

}  // namespace quor::platform
