#include "platform/ui/message_box.h"

#include <cstdio>
#include <string>

#include "platform/config/narrow_text.h"
#include "platform/text/codepage.h"

namespace quor::platform {

void MessageBox(std::string_view narrowText, std::string_view narrowCaption) {
  std::string line;
  if (!narrowCaption.empty()) line = WideToUtf8(NarrowToWide(narrowCaption)) + ": ";
  line += WideToUtf8(NarrowToWide(narrowText));
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quor::platform
