#include "control/shared_state.h"

#include <mutex>

namespace quor::control {
namespace {

std::mutex g_lastUserListLock;
std::string g_strLastUserList;
std::mutex g_csDeviceScan;

}  // namespace

std::mutex& DeviceScanLock() { return g_csDeviceScan; }

std::string LastUserList() {
  std::lock_guard lock(g_lastUserListLock);
  return g_strLastUserList;
}

void SetLastUserList(std::string text) {
  std::lock_guard lock(g_lastUserListLock);
  g_strLastUserList = std::move(text);
}

}  // namespace quor::control
