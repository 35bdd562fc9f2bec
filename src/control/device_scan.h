#pragma once
// The device scan: after a device arrives, the control's user list is rebuilt on a thread of
// its own until its text differs from the one the page last saw, with the insertion popup
// showing the progress, and the control's window is told of a change.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/os/window.h"

namespace quor::control {

class CQuorAppCtrlCtrl;

// The event code a scan that saw the user list change posts with WM_DEVICECHANGE (data 0).
inline constexpr std::uintptr_t DEVEVT_USERLIST_CHANGED = 0x1111;

// The control's private messages from the scan. WM_INSERT_NOTIFY carries one popup change
// (wParam a PopupChange, lParam the position for POPUP_POS), which the control's thread
// makes while the scan waits; WM_DEVICE_SCAN_ENDED is the scan's last act.
inline constexpr std::uint32_t WM_INSERT_NOTIFY = platform::WM_USER + 2;
inline constexpr std::uint32_t WM_DEVICE_SCAN_ENDED = platform::WM_USER + 3;
enum PopupChange : std::uintptr_t { POPUP_SHOW = 1, POPUP_HIDE = 2, POPUP_SCAN_TEXT = 3, POPUP_POS = 4 };

inline constexpr int kScanPasses = 16;
inline constexpr auto kScanPause = std::chrono::milliseconds(500);
// How long the scan waits for the control's thread to make a popup change: a thread that no
// longer pumps its messages must not hold the scan, and with it every scan of the process.
inline constexpr auto kPopupChangeWait = std::chrono::seconds(5);

// The popup's text while a scan runs (narrow text).
std::string ScanPopupText();

// Starts DeviceScanThread for `ctrl` on a new thread. The scan holds a reference to the
// control from now until its end has been handled on the control's thread, so the control,
// its engine and its popup outlive it. False, with no scan, when no thread could be started.
bool StartDeviceScan(CQuorAppCtrlCtrl& ctrl);

// The scan itself, on its thread.
void DeviceScanThread(CQuorAppCtrlCtrl* ctrl);

}  // namespace quor::control
