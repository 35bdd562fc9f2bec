#pragma once
// State shared by every control in the process, each piece behind one accessor and one lock.
#include <string>

namespace quor::control {

// The user-list text the page last got, or a device scan last saw; empty at load.
std::string LastUserList();
void SetLastUserList(std::string text);

}  // namespace quor::control
