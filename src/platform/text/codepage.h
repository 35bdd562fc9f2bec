#pragma once
// Conversions between automation strings (UTF-16), a named code page and UTF-8, over glibc's
// iconv. Each thread keeps its conversion descriptors: opening one loads the code page's
// conversion module. The narrow code page the control works in is a setting: its
// conversions are in platform/config/narrow_text.h.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform {

// Unicode to the code page: a character it cannot hold becomes "?".
std::string WideToCodePage(std::u16string_view wide, const std::string& codePage);
// The code page to Unicode: a byte sequence that is not valid in it becomes U+FFFD.
std::u16string CodePageToWide(std::string_view bytes, const std::string& codePage);

// UTF-8 (terminals, JSON, the file system) and UTF-16; invalid UTF-8 becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);

// The same conversions for text from outside that must arrive whole: nullopt when any byte
// sequence is not valid UTF-8, or any character has no form in the code page.
std::optional<std::u16string> Utf8ToWideExactly(std::string_view utf8);
std::optional<std::string> WideToCodePageExactly(std::u16string_view wide, const std::string& codePage);

// True when every character is below U+0080: such text reads the same in every code page
// the settings accept, so it needs no iconv at all.
// Inline: narrow text checks it on every conversion, and it is mostly all there is to do.
inline bool IsAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}
inline bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True when iconv knows the code page.
bool IsKnownCodePage(const std::string& codePage);

// Why `codePage` cannot be the narrow code page, or empty when it can. Narrow text must be
// ASCII-compatible: iconv must know it and map every byte 0x00-0x7F to the same character
// U+0000-U+007F and back, or text would come out garbled while every call reports success.
std::string NarrowCodePageProblem(const std::string& codePage);

}  // namespace quor::platform
