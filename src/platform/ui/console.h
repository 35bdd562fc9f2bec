#pragma once
// Where the component's messages for a person go: the messages the control would show in a
// message box or print go to standard error, so a host's standard output stays its own.
#include <string_view>

namespace quor::platform {

// Writes narrow text (in the code page) as one UTF-8 line on standard error.
void ShowMessage(std::string_view narrowText);

}  // namespace quor::platform
