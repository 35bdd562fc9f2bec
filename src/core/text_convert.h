#pragma once
#include <string>

namespace quor::core {

// Replaces narrow text in the code page by the UTF-8 bytes of the same characters.
// Bytes the code page cannot read become U+FFFD.
void AnsiToUtf8(std::string& text);

}  // namespace quor::core
