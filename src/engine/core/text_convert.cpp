#include "engine/core/text_convert.h"

#include "platform/codepage.h"

namespace quor::engine {

void AnsiToUtf8(std::string& text) { text = platform::WideToUtf8(platform::NarrowToWide(text)); }

}  // namespace quor::engine
