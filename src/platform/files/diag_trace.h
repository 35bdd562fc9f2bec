#pragma once
// The diagnostic trace file, QUORAPPCtrl.log in the LogFolder setting: appended to only
// while that folder exists (nothing ever creates it), one open, write and close per line.
// The engine's trace and the provider layer's record of token calls both end up here.
// A file made here is the owner's alone (0600); one already there keeps its mode, and a
// link or anything but a regular file at the name is not written.
#include <string_view>

namespace quor::platform {

// Appends the narrow text and a line feed, or does nothing. Every call tries the file, so a
// folder made just before is written to; what the try found is what TraceMayBeOn answers.
void AppendTraceLine(std::string_view text);

// For a writer that traces on every call (a token's every PKCS#11 call): false while a try
// less than a second ago found no folder, so that such a writer neither builds its line nor
// asks the disk while the log is off, and a folder made meanwhile is used within a second.
// A change of the LogFolder setting is looked at again at once. Safe from any thread.
bool TraceMayBeOn();

// For a test that has just made the folder: the next TraceMayBeOn tries it again at once.
void ForgetMissingTraceFolder();

}  // namespace quor::platform
