#pragma once
// Questions to the person through a pinentry program, spoken in its Assuan protocol on the
// program's standard input and output: a yes or no (CONFIRM) and a PIN (GETPIN).
#include <chrono>
#include <string>

#include "platform/text/secret_string.h"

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

enum class PinAnswer { Given, Cancelled, Failed };

struct PinRequest {
  std::string title;        // SETTITLE
  std::string description;  // SETDESC: names the token and the operation
  std::string prompt;       // SETPROMPT, e.g. "PIN:"
  std::string error;        // SETERROR: what went wrong with the last try, and what it costs
};

// Asks `program` for a PIN (GETPIN). Given puts the PIN in *pin; Cancelled when the person
// cancelled; Failed (with a sentence in *error) when the program could not be run, timed out
// or answered nonsense. The child is reaped on every path.
// An empty title, prompt or error is not sent, so the program keeps its own. *pin is left as it was
// unless the answer is Given. The PIN lives only in memory that is wiped, and in no error.
PinAnswer GetPinWithPinEntry(const std::string& program, const PinRequest& request, std::chrono::milliseconds timeout,
                             SecretString* pin, std::string* error);

// `text` as an Assuan parameter: "%", CR and LF percent-escaped.
std::string AssuanEscape(const std::string& text);

}  // namespace quor::platform
