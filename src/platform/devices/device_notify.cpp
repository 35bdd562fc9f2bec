#include "platform/devices/device_notify.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/crypto/token_providers.h"
#include "platform/handles/c_handle.h"
#include "platform/os/file_handle.h"

namespace quor::platform {
namespace {

using UdevPtr = CHandle<udev, &udev_unref>;
using UdevMonitorPtr = CHandle<udev_monitor, &udev_monitor_unref>;
using UdevDevicePtr = CHandle<udev_device, &udev_device_unref>;

// How often the tokens are looked at: modules such as SoftHSM2 tell of no slot event, so a
// token coming or going is seen only by comparing what is there.
constexpr auto kTokenLookInterval = std::chrono::seconds(1);

// What the process's udev service leaves while it runs; libudev itself opens a monitor that
// never receives anything without it, so its absence is taken for no udev at all.
constexpr const char* kUdevControl = "/run/udev/control";

std::atomic<DeviceEventSource> g_source{DeviceEventSource::Udev};
// Set once the layer has stopped at process exit; a registration that goes after it (one of
// a static object) has nothing left to undo.
std::atomic<bool> g_exited{false};

// Every token present now, by its module's file and its URI.
std::set<std::string> PresentTokens() {
  std::set<std::string> tokens;
  for (const auto& m : crypto::DescribeTokens(crypto::TokenLook::KeepingLogins).modules)
    for (const auto& t : m.tokens) tokens.insert(m.file + "\n" + t.uri);
  return tokens;
}

// The monitor and the thread that reads it, for as long as a window is registered.
class Watch {
 public:
  // Opens the monitor (unless the source is injected only) and starts the thread; the
  // error code of the step that failed, 0 on success.
  int Start(DeviceEventSource source) {
    if (source == DeviceEventSource::Unavailable) return ENOENT;
    if (source == DeviceEventSource::Udev) {
      if (int e = OpenMonitor()) return e;
    }
    m_stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_stop.Valid()) return errno;
    // Here rather than on the thread: tokens present when the first window registers are no
    // event, and one that comes right after is one.
    Guarded([&] {
      crypto::TokenSlotEventPending();  // what modules reported before anyone watched counts for nothing
      m_tokens = PresentTokens();
    });
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  }

  // Wakes the thread and waits for it; never from the thread itself.
  ~Watch() {
    if (!m_thread.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_stop.Get(), &one, sizeof one);
    m_thread.join();
  }

 private:
  int OpenMonitor() {
    if (::access(kUdevControl, F_OK) != 0) return errno;
    errno = 0;
    m_udev.reset(udev_new());
    if (!m_udev) return errno ? errno : ENOMEM;
    m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
    if (!m_monitor) return errno ? errno : EIO;
    if (int r = udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", "usb_device"); r < 0) return -r;
    if (int r = udev_monitor_enable_receiving(m_monitor.get()); r < 0) return -r;
    return 0;
  }

  void Run() {
    // The thread's wall: whatever goes wrong in one round, the next one starts afresh.
    auto nextLook = std::chrono::steady_clock::now() + kTokenLookInterval;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - std::chrono::steady_clock::now());
      pollfd fds[2] = {{m_stop.Get(), POLLIN, 0}, {m_monitor ? udev_monitor_get_fd(m_monitor.get()) : -1, POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && fds[0].revents != 0) return;
      if (n > 0 && fds[1].revents != 0) Guarded([&] { ReadMonitor(); });
      if (std::chrono::steady_clock::now() >= nextLook) {
        Guarded([&] { LookAtTokens(m_tokens); });
        nextLook = std::chrono::steady_clock::now() + kTokenLookInterval;
      }
    }
  }

  template <class F>
  static void Guarded(F&& run) noexcept {
    try {
      run();
    } catch (...) {
    }
  }

  void ReadMonitor() {
    while (UdevDevicePtr device{udev_monitor_receive_device(m_monitor.get())}) {
      const char* action = udev_device_get_action(device.get());
      if (!action) continue;
      if (!std::strcmp(action, "add")) DeliverDeviceEvent(DBT_DEVICEARRIVAL);
      if (!std::strcmp(action, "remove")) DeliverDeviceEvent(DBT_DEVICEREMOVECOMPLETE);
    }
  }

  static void LookAtTokens(std::set<std::string>& known) {
    const bool slotEvent = crypto::TokenSlotEventPending();
    std::set<std::string> now = PresentTokens();
    std::vector<std::string> gone, came;
    std::ranges::set_difference(known, now, std::back_inserter(gone));
    std::ranges::set_difference(now, known, std::back_inserter(came));
    known = std::move(now);
    for (std::size_t i = 0; i < gone.size(); ++i) DeliverDeviceEvent(DBT_DEVICEREMOVECOMPLETE);
    for (std::size_t i = 0; i < came.size(); ++i) DeliverDeviceEvent(DBT_DEVICEARRIVAL);
    // A module told of a change that left the same tokens (one replaced by its like): the
    // scan that an arrival starts finds out what it was.
    if (slotEvent && gone.empty() && came.empty()) DeliverDeviceEvent(DBT_DEVICEARRIVAL);
  }

  UdevPtr m_udev;
  UdevMonitorPtr m_monitor;
  UniqueFd m_stop;
  std::set<std::string> m_tokens;  // the thread's own once it runs
  std::thread m_thread;
};

class DeviceNotifier {
 public:
  static DeviceNotifier& Instance() {
    static DeviceNotifier notifier;
    return notifier;
  }

  std::uint64_t Register(WindowHandle window, int* errorCode) {
    std::lock_guard lock(m_lock);
    if (!m_watch) {
      auto watch = std::make_unique<Watch>();
      if (int e = watch->Start(g_source.load())) {
        *errorCode = e;
        return 0;
      }
      m_watch = std::move(watch);
    }
    std::uint64_t id = m_next++;
    m_windows.emplace(id, window);
    return id;
  }

  void Unregister(std::uint64_t id) {
    std::unique_ptr<Watch> stopping;
    {
      std::lock_guard lock(m_lock);
      if (!m_windows.erase(id) || !m_windows.empty()) return;
      stopping = std::move(m_watch);
    }
    // Outside the lock: the thread may be delivering, which takes it.
  }

  void Deliver(std::uintptr_t code) {
    std::vector<WindowHandle> windows;
    {
      std::lock_guard lock(m_lock);
      for (const auto& [id, window] : m_windows) windows.push_back(window);
    }
    // A window that went meanwhile is not found, and nothing happens.
    for (WindowHandle w : windows) PostMessage(w, WM_DEVICECHANGE, code, 0);
  }

  bool Watching() {
    std::lock_guard lock(m_lock);
    return m_watch != nullptr;
  }

  // At process exit the thread is stopped before anything it uses goes.
  ~DeviceNotifier() {
    std::unique_ptr<Watch> stopping;
    {
      std::lock_guard lock(m_lock);
      stopping = std::move(m_watch);
      m_windows.clear();
    }
    stopping.reset();
    g_exited.store(true);
  }

 private:
  DeviceNotifier() = default;

  std::mutex m_lock;
  std::map<std::uint64_t, WindowHandle> m_windows;
  std::uint64_t m_next = 1;
  std::unique_ptr<Watch> m_watch;
};

}  // namespace

void HDEVNOTIFY::Reset() {
  if (m_id == 0) return;
  if (!g_exited.load()) DeviceNotifier::Instance().Unregister(m_id);
  m_id = 0;
}

HDEVNOTIFY RegisterDeviceNotification(WindowHandle recipient, const DEV_BROADCAST_DEVICEINTERFACE& filter,
                                      std::uint32_t flags, int* errorCode) {
  int ignored = 0;
  int& error = errorCode ? *errorCode : ignored;
  if (recipient == kNoWindow || flags != DEVICE_NOTIFY_WINDOW_HANDLE || filter.dbcc_size != sizeof filter ||
      filter.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || filter.dbcc_classguid != GUID_DEVINTERFACE_USB_DEVICE) {
    error = kDeviceErrorBadFilter;
    return {};
  }
  std::uint64_t id = DeviceNotifier::Instance().Register(recipient, &error);
  return id ? HDEVNOTIFY(id) : HDEVNOTIFY();
}

void DeliverDeviceEvent(std::uintptr_t code) { DeviceNotifier::Instance().Deliver(code); }

void SetDeviceEventSourceForTests(DeviceEventSource source) { g_source.store(source); }

bool DeviceWatchRunning() { return DeviceNotifier::Instance().Watching(); }

}  // namespace quor::platform
