#include "core/text_convert.h"

#include "platform/config/narrow_text.h"
#include "platform/text/codepage.h"

namespace quor::core {

void AnsiToUtf8(std::string& text) { text = platform::WideToUtf8(platform::NarrowToWide(text)); }

}  // namespace quor::core
