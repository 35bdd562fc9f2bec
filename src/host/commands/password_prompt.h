#pragma once
// A password typed on the terminal, never shown: for commands that need one no file gives.
#include <optional>
#include <string>

#include "platform/text/secret_string.h"

namespace quor::host {

// True when standard input is a terminal a person can type on.
bool StdinIsTerminal();

// Writes `prompt` to standard error and reads one line from standard input with its echo
// off (restored however the read ends). Nothing when the input ends before a line does, or
// the terminal cannot be set.
std::optional<platform::SecretString> AskPassword(const std::string& prompt);

}  // namespace quor::host
