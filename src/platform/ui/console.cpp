#include "platform/ui/console.h"

#include <cstdio>
#include <string>

#include "platform/config/narrow_text.h"
#include "platform/text/codepage.h"

namespace quor::platform {

void ShowMessage(std::string_view narrowText) {
  std::string line = WideToUtf8(NarrowToWide(narrowText));
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quor::platform
