#pragma once
// Conversions between automation strings (UTF-16), the narrow code page the control works
// in (setting CodePage, GBK by default) and UTF-8, over glibc's iconv. Each thread keeps
// its conversion descriptors: opening one loads the code page's conversion module.
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform {

// The code page narrow text is in, as iconv names it: a copy, as the settings it comes from
// may be replaced at any time.
std::string NarrowCodePage();

// Unicode to narrow text: a character the code page cannot hold becomes "?".
std::string WideToNarrow(std::u16string_view wide);
// Narrow text to Unicode: a byte sequence that is not valid in the code page becomes U+FFFD.
std::u16string NarrowToWide(std::string_view narrow);

// The same two conversions for an explicitly named code page.
std::string WideToCodePage(std::u16string_view wide, const std::string& codePage);
std::u16string CodePageToWide(std::string_view bytes, const std::string& codePage);

// UTF-8 (terminals, JSON, the file system) and UTF-16; invalid UTF-8 becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);

// The same conversions for text from outside that must arrive whole: nullopt when any byte
// sequence is not valid UTF-8, or any character has no form in the narrow code page.
std::optional<std::u16string> Utf8ToWideExactly(std::string_view utf8);
std::optional<std::string> WideToNarrowExactly(std::u16string_view wide);

// File paths handed in as narrow text reach the file system as UTF-8, and paths handed
// out are narrow text again, as the narrow file functions of the platform do it.
std::string NarrowPathToFs(std::string_view narrowPath);
std::string FsPathToNarrow(std::string_view fsPath);

// True when iconv knows the code page.
bool IsKnownCodePage(const std::string& codePage);

// Why `codePage` cannot be the narrow code page, or empty when it can. Narrow text must be
// ASCII-compatible: iconv must know it and map every byte 0x00-0x7F to the same character
// U+0000-U+007F and back, or text would come out garbled while every call reports success.
std::string NarrowCodePageProblem(const std::string& codePage);

}  // namespace quor::platform
