#pragma once
// Device-change notification for windows: a window registered for the USB-device interface
// class is posted WM_DEVICECHANGE with DBT_DEVICEARRIVAL when a USB device or a PKCS#11
// token comes and DBT_DEVICEREMOVECOMPLETE when one goes (event data 0).
//
// One udev monitor serves the process, read on a thread of this layer that runs while at
// least one window is registered; the same thread looks at the token layer about once a
// second, since a module such as SoftHSM2 reports no slot events of its own. Without a running
// udev (containers) registration fails with an error code: no events would ever come.
#include <cstdint>

#include "platform/automation/com.h"
#include "platform/os/window.h"

namespace quor::platform {

inline constexpr std::uintptr_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr std::uintptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr std::uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
// Notifications go to a window (the only recipient this platform has).
inline constexpr std::uint32_t DEVICE_NOTIFY_WINDOW_HANDLE = 0;

// The system's class of all USB devices.
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The registration filter; its size is 32 bytes.
struct DEV_BROADCAST_DEVICEINTERFACE {
  std::uint32_t dbcc_size;
  std::uint32_t dbcc_devicetype;
  std::uint32_t dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE) == 32);

// Error codes of a refused registration (errno values, as the system gives them).
inline constexpr int kDeviceErrorBadFilter = 22;  // EINVAL: not a filter for a known class, or not for a window

// One registration; unregisters when it goes. Empty when the registration failed.
class HDEVNOTIFY {
 public:
  HDEVNOTIFY() = default;
  ~HDEVNOTIFY() { Reset(); }
  HDEVNOTIFY(HDEVNOTIFY&& o) noexcept : m_id(o.m_id) { o.m_id = 0; }
  HDEVNOTIFY& operator=(HDEVNOTIFY&& o) noexcept {
    if (this != &o) {
      Reset();
      m_id = o.m_id;
      o.m_id = 0;
    }
    return *this;
  }
  HDEVNOTIFY(const HDEVNOTIFY&) = delete;
  HDEVNOTIFY& operator=(const HDEVNOTIFY&) = delete;

  explicit operator bool() const { return m_id != 0; }
  // Unregisters now; the window gets no further device events from this registration.
  void Reset();

 private:
  friend HDEVNOTIFY RegisterDeviceNotification(WindowHandle, const DEV_BROADCAST_DEVICEINTERFACE&, std::uint32_t, int*);
  explicit HDEVNOTIFY(std::uint64_t id) : m_id(id) {}
  std::uint64_t m_id = 0;
};

// Registers `recipient` for the filter's device class. On failure the handle is empty and
// *errorCode (when given) holds the system's reason: kDeviceErrorBadFilter for a filter
// this layer does not serve, or why no udev monitor could be opened (ENOENT when udev does
// not run).
HDEVNOTIFY RegisterDeviceNotification(WindowHandle recipient, const DEV_BROADCAST_DEVICEINTERFACE& filter,
                                      std::uint32_t flags, int* errorCode);

// What the monitor thread does for each device event it reads: posts WM_DEVICECHANGE with
// `code` and 0 to every registered window. Tests drive events through it.
void DeliverDeviceEvent(std::uintptr_t code);

// For tests: where the layer's device events come from.
enum class DeviceEventSource {
  Udev,          // udev's monitor; registration fails where udev does not run
  Unavailable,   // as on a machine without udev: registration fails
  InjectedOnly,  // no udev monitor: registration succeeds, events come from DeliverDeviceEvent
                 // and the token layer
};
// Takes effect for the next monitor the layer opens (when no window is registered).
void SetDeviceEventSourceForTests(DeviceEventSource source);
// True while the layer's thread runs (some window is registered); for tests.
bool DeviceWatchRunning();

}  // namespace quor::platform
