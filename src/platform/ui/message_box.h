#pragma once
// Message boxes. This platform draws no windows of its own: what a box would show goes to
// the host's diagnostics (standard error), and the box is taken as answered with its default
// button at once.
#include <string_view>

namespace quor::platform {

// A box with an OK button, answered at once: one line of the caption (when there is one),
// ": " and the text, both narrow text in the code page, the text as given; a line feed ends
// the line unless the text ends with one.
void MessageBox(std::string_view narrowText, std::string_view narrowCaption = {});

}  // namespace quor::platform
