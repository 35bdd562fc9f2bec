#include "platform/config/narrow_text.h"

#include "platform/config/settings.h"
#include "platform/text/codepage.h"

namespace quor::platform {

std::string NarrowCodePage() { return CurrentSettings()->CodePage; }

// The narrow code page reads every ASCII byte as that character and back (the settings
// take no other), as UTF-8 does, so ASCII text, the common case, needs no iconv at all.
// Other text holds a settings snapshot for the conversion, which keeps the code page's name
// alive without copying it.
std::string WideToNarrow(std::u16string_view wide) {
  if (IsAscii(wide)) return std::string(wide.begin(), wide.end());
  const auto settings = CurrentSettings();
  return WideToCodePage(wide, settings->CodePage);
}

std::u16string NarrowToWide(std::string_view narrow) {
  if (IsAscii(narrow)) return std::u16string(narrow.begin(), narrow.end());
  const auto settings = CurrentSettings();
  return CodePageToWide(narrow, settings->CodePage);
}

std::optional<std::string> WideToNarrowExactly(std::u16string_view wide) {
  if (IsAscii(wide)) return std::string(wide.begin(), wide.end());
  const auto settings = CurrentSettings();
  return WideToCodePageExactly(wide, settings->CodePage);
}

std::string NarrowPathToFs(std::string_view narrowPath) { return WideToUtf8(NarrowToWide(narrowPath)); }
std::string FsPathToNarrow(std::string_view fsPath) { return WideToNarrow(Utf8ToWide(fsPath)); }

}  // namespace quor::platform
