#include "control/device_scan.h"

#include <system_error>
#include <thread>

#include "control/quorapp_ctrl.h"
#include "control/shared_state.h"
#include "platform/config/narrow_text.h"

namespace quor::control {

std::string ScanPopupText() { return platform::WideToNarrow(u"有新的智能卡插入，正在解析证书..."); }

bool StartDeviceScan(CQuorAppCtrlCtrl& ctrl) {
  ctrl.ScanStarting();
  try {
    std::thread([c = &ctrl] {
      // The thread's wall: a scan that fails (out of memory) ends like one that saw nothing.
      try {
        DeviceScanThread(c);
      } catch (...) {
        platform::SendMessageTimeout(c->GetSafeHwnd(), WM_INSERT_NOTIFY, POPUP_HIDE, 0, kPopupChangeWait);
      }
      c->ScanEnding();
    }).detach();
  } catch (const std::system_error&) {
    ctrl.ScanEnded();
    return false;
  }
  return true;
}

void DeviceScanThread(CQuorAppCtrlCtrl* ctrl) {
  if (!ctrl) return;
  const platform::WindowHandle hCtrlWnd = ctrl->GetSafeHwnd();
  auto popup = [&](PopupChange change, std::intptr_t position = 0) {
    platform::SendMessageTimeout(hCtrlWnd, WM_INSERT_NOTIFY, change, position, kPopupChangeWait);
  };
  std::lock_guard scans(DeviceScanLock());
  popup(POPUP_SHOW);
  popup(POPUP_SCAN_TEXT);
  popup(POPUP_POS, 10);
  for (int i = 0; i < kScanPasses; ++i) {
    popup(POPUP_POS, 20 + 5 * i);
    bool changed = false;
    {
      // The rebuild and the comparison as one step against the page's calls on the list.
      auto lock = ctrl->m_engine.m_userList.Lock();
      std::string text = ctrl->m_engine.BuildUserListForScan();
      changed = text != LastUserList();
      if (changed) {
        SetLastUserList(std::move(text));
        platform::PostMessage(hCtrlWnd, platform::WM_DEVICECHANGE, DEVEVT_USERLIST_CHANGED, 0);
      }
    }
    if (changed) break;
    std::this_thread::sleep_for(kScanPause);
  }
  popup(POPUP_HIDE);
}

}  // namespace quor::control
