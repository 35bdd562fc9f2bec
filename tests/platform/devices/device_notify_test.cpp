// The device-notification layer: which registrations it takes, who is told of an event,
// SoftHSM2 tokens coming and going through the token layer, and its thread's end.
#include "platform/devices/device_notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/softhsm_token.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

DEV_BROADCAST_DEVICEINTERFACE UsbFilter() {
  DEV_BROADCAST_DEVICEINTERFACE filter;
  std::memset(&filter, 0, sizeof filter);
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  return filter;
}

// A window that records the device events it is posted.
struct Recipient {
  explicit Recipient(MessageLoop& loop)
      : window(loop, [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
          if (msg == WM_DEVICECHANGE) events.push_back(w);
          EXPECT_EQ(l, 0);
          return 1;
        }) {}
  std::vector<std::uintptr_t> events;
  Window window;
};

class DeviceNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDeviceEventSourceForTests(DeviceEventSource::InjectedOnly); }
  void TearDown() override { SetDeviceEventSourceForTests(DeviceEventSource::Udev); }

  HDEVNOTIFY Register(const Recipient& r, int* error) {
    return RegisterDeviceNotification(r.window.Handle(), UsbFilter(), DEVICE_NOTIFY_WINDOW_HANDLE, error);
  }
  bool PumpUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop.RunFor(milliseconds(20));
    }
    return true;
  }

  test::TempHome home;
  MessageLoop loop;
};

TEST_F(DeviceNotifyTest, RefusesWhatIsNotAWindowsFilterForUsbDevices) {
  Recipient r(loop);
  struct Case {
    const char* name;
    std::function<void(DEV_BROADCAST_DEVICEINTERFACE&, WindowHandle&, std::uint32_t&)> spoil;
  } cases[] = {
      {"short record", [](auto& f, auto&, auto&) { f.dbcc_size = 28; }},
      {"volume type", [](auto& f, auto&, auto&) { f.dbcc_devicetype = 2; }},
      {"another class", [](auto& f, auto&, auto&) { f.dbcc_classguid.data1 ^= 1; }},
      {"a service handle", [](auto&, auto&, auto& flags) { flags = 1; }},
      {"no window", [](auto&, auto& w, auto&) { w = kNoWindow; }},
  };
  for (const Case& c : cases) {
    DEV_BROADCAST_DEVICEINTERFACE filter = UsbFilter();
    WindowHandle window = r.window.Handle();
    std::uint32_t flags = DEVICE_NOTIFY_WINDOW_HANDLE;
    c.spoil(filter, window, flags);
    int error = 0;
    HDEVNOTIFY h = RegisterDeviceNotification(window, filter, flags, &error);
    EXPECT_FALSE(h) << c.name;
    EXPECT_EQ(error, kDeviceErrorBadFilter) << c.name;
  }
  EXPECT_FALSE(DeviceWatchRunning());
}

TEST_F(DeviceNotifyTest, EventsReachEveryRegisteredWindowUntilItUnregisters) {
  Recipient a(loop), b(loop);
  int error = 0;
  HDEVNOTIFY ha = Register(a, &error);
  HDEVNOTIFY hb = Register(b, &error);
  ASSERT_TRUE(ha && hb) << error;
  EXPECT_TRUE(DeviceWatchRunning());

  DeliverDeviceEvent(DBT_DEVICEARRIVAL);
  loop.RunPending();
  EXPECT_EQ(a.events, std::vector<std::uintptr_t>{DBT_DEVICEARRIVAL});
  EXPECT_EQ(b.events, std::vector<std::uintptr_t>{DBT_DEVICEARRIVAL});

  ha.Reset();
  EXPECT_TRUE(DeviceWatchRunning());  // b is still registered
  DeliverDeviceEvent(DBT_DEVICEREMOVECOMPLETE);
  loop.RunPending();
  EXPECT_EQ(a.events.size(), 1u);
  EXPECT_EQ(b.events, (std::vector<std::uintptr_t>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));

  hb.Reset();
  EXPECT_FALSE(DeviceWatchRunning());
  DeliverDeviceEvent(DBT_DEVICEARRIVAL);
  loop.RunPending();
  EXPECT_EQ(b.events.size(), 2u);

  // The layer starts again for the next window.
  HDEVNOTIFY again = Register(a, &error);
  EXPECT_TRUE(again);
  EXPECT_TRUE(DeviceWatchRunning());
}

TEST_F(DeviceNotifyTest, AWindowGoneWhileRegisteredIsPassedOver) {
  Recipient stays(loop);
  int error = 0;
  HDEVNOTIFY kept = Register(stays, &error);
  HDEVNOTIFY orphan;
  {
    Recipient gone(loop);
    orphan = Register(gone, &error);
    ASSERT_TRUE(orphan);
    DeliverDeviceEvent(DBT_DEVICEARRIVAL);  // queued for a window that goes before its turn
  }
  DeliverDeviceEvent(DBT_DEVICEARRIVAL);
  loop.RunPending();
  EXPECT_EQ(stays.events.size(), 2u);
}

TEST_F(DeviceNotifyTest, WithoutUdevRegistrationFails) {
  Recipient r(loop);
  SetDeviceEventSourceForTests(DeviceEventSource::Unavailable);
  int error = 0;
  EXPECT_FALSE(Register(r, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(DeviceWatchRunning());

  // udev's own monitor: taken exactly where udev runs.
  SetDeviceEventSourceForTests(DeviceEventSource::Udev);
  error = 0;
  HDEVNOTIFY h = Register(r, &error);
  if (::access("/run/udev/control", F_OK) == 0) {
    EXPECT_TRUE(h) << error;
  } else {
    EXPECT_FALSE(h);
    EXPECT_EQ(error, ENOENT);
  }
}

TEST_F(DeviceNotifyTest, ATokenComingAndGoingIsAnArrivalAndARemoval) {
  if (std::string why = test::SoftHsmMissing(); !why.empty()) GTEST_SKIP() << why;
  test::SoftHsmTokens tokens;
  tokens.InitToken("Present", "1234");
  home.WriteSettings("Pkcs11Modules = [\"" + tokens.ModulePath() + "\"]\n");
  Recipient r(loop);
  int error = 0;
  HDEVNOTIFY h = Register(r, &error);
  ASSERT_TRUE(h) << error;

  // A token there at registration is none; SoftHSM2 tells of no slot events, so the
  // layer's look once a second is what finds the new one.
  tokens.InitToken("Plugged", "1234");
  ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); }, seconds(15)));
  EXPECT_EQ(r.events, std::vector<std::uintptr_t>{DBT_DEVICEARRIVAL});

  tokens.RemoveToken("Plugged");
  ASSERT_TRUE(PumpUntil([&] { return r.events.size() >= 2; }, seconds(15)));
  EXPECT_EQ(r.events, (std::vector<std::uintptr_t>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));

  // Nothing more while nothing changes.
  loop.RunFor(milliseconds(2500));
  loop.RunPending();
  EXPECT_EQ(r.events.size(), 2u);
}

TEST_F(DeviceNotifyTest, TheLayersThreadEndsWithTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Still registered when the process ends, as a control nobody released would be.
        static Window window(loop, [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
        static HDEVNOTIFY registration;
        int error = 0;
        registration = RegisterDeviceNotification(window.Handle(), UsbFilter(), DEVICE_NOTIFY_WINDOW_HANDLE, &error);
        if (!registration || !DeviceWatchRunning()) std::_Exit(3);
        std::filesystem::remove_all(home.Root());  // exit leaves the fixture as it is
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor::platform
