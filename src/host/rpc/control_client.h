#pragma once
// Hosts obtain the control only through the module's class factory.
#include <string>

#include "platform/automation/com.h"

namespace quor::host {

using ControlPtr = platform::ComPtr<platform::IAutomationControl>;

// Creates one control; on failure returns null with a sentence in *error.
ControlPtr CreateControl(std::string* error);

// Sentence for an automation error, or the code in hexadecimal when none was given.
std::string DescribeError(platform::HRESULT hr, const platform::DispError& error);

}  // namespace quor::host
