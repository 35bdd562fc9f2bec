#pragma once
// The diagnostic trace file, QUORAPPCtrl.log in the LogFolder setting: appended to only
// while that folder exists (nothing ever creates it), one open, write and close per line.
// The engine's trace and the provider layer's record of token calls both end up here.
// A file made here is the owner's alone (0600); one already there keeps its mode, and a
// link or anything but a regular file at the name is not written.
#include <string_view>

namespace quor::platform {

// Appends the narrow text and a line feed, or does nothing.
void AppendTraceLine(std::string_view text);

}  // namespace quor::platform
