#pragma once
// Hosts obtain the control as the platform's object creation does: by its ProgID, through
// the registry, from the module registered for its class.
#include <string>

#include "platform/automation/com.h"

namespace quor::host::rpc {

using ControlPtr = platform::ComPtr<platform::IAutomationControl>;

inline constexpr const char* kControlProgId = "QUORAPPCTRL.QuorAppCtrlCtrl.1";

// Creates one control; on failure returns null with a sentence in *error (one that tells
// the person to run `quorapp register` when the control is not registered).
ControlPtr CreateControl(std::string* error);

// As CreateControl, for a host that serves web pages: only a class marked both safe for
// scripting and safe for initialising is created; otherwise the sentence names the missing
// mark.
ControlPtr CreatePageSafeControl(std::string* error);

// Sentence for an automation error, or the code in hexadecimal when none was given.
std::string DescribeError(platform::HRESULT hr, const platform::DispError& error);

// "0x%08X" of a result code.
std::string ResultCodeText(platform::HRESULT hr);

}  // namespace quor::host::rpc
