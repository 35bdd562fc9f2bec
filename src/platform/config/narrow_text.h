#pragma once
// Narrow text: the code page the control works in is the CodePage setting (GBK by default),
// read afresh for each conversion as the settings may be replaced at any time.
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

// For text from outside that must arrive whole: nullopt when any character has no form in
// the narrow code page.
std::optional<std::string> WideToNarrowExactly(std::u16string_view wide);

// File paths handed in as narrow text reach the file system as UTF-8, and paths handed
// out are narrow text again, as the narrow file functions of the platform do it.
std::string NarrowPathToFs(std::string_view narrowPath);
std::string FsPathToNarrow(std::string_view fsPath);

}  // namespace quor::platform
