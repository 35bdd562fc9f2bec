#pragma once
// A yes-or-no question through a pinentry program, spoken in its Assuan protocol on the
// program's standard input and output.
#include <chrono>
#include <string>

namespace quor::platform {

enum class Confirmation {
  Allowed,  // the person chose OK
  Denied,   // the person cancelled or said no
  Failed,   // the program could not be run, gave up, or answered nonsense
};

// Runs `program` (a path, or a name looked up in $PATH), sets its title, the `description`
// and the two buttons, and asks CONFIRM. The whole talk ends within `timeout`; the child is
// reaped on every path. Failed comes with a sentence in *error.
Confirmation ConfirmWithPinEntry(const std::string& program, const std::string& description,
                                 std::chrono::milliseconds timeout, std::string* error);

// `text` as an Assuan parameter: "%", CR and LF percent-escaped.
std::string AssuanEscape(const std::string& text);

}  // namespace quor::platform
