#pragma once
// State shared by every control in the process, each piece behind one accessor and one lock.
#include <mutex>
#include <string>

namespace quor::control {

// The user-list text the page last got, or a device scan last saw; empty at load.
std::string LastUserList();
void SetLastUserList(std::string text);

// g_csDeviceScan: held by a device scan from its start to its end, so that scans run one at a
// time across every control of the process.
std::mutex& DeviceScanLock();

}  // namespace quor::control
