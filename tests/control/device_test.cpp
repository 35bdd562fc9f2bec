// Device arrivals and removals as the control sees them, driven through the notification
// layer's injection point: the scan and its popup, OnUSBKeyChange, the process-wide last
// list text, and the control's life while a scan runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control/call_by_name.h"
#include "control/device_scan.h"
#include "control/quorapp_ctrl.h"
#include "control/shared_state.h"
#include "platform/config/narrow_text.h"
#include "platform/crypto/software_provider.h"
#include "platform/devices/device_notify.h"
#include "platform/text/codepage.h"
#include "support/temp_home.h"
#include "support/test_certs.h"

namespace quor::platform {
void PrintTo(const PopupState& s, std::ostream* os) {
  *os << "{\"" << WideToUtf8(s.text) << "\", " << s.position << (s.visible ? ", visible}" : ", hidden}");
}
}  // namespace quor::platform

namespace quor::control {
namespace {

using platform::PopupState;
using platform::Variant;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::u16string kScanText = u"有新的智能卡插入，正在解析证书...";
const std::u16string kInitialText = u"有智能卡插入";

// One control on the fixture's loop, with what it told its sink and when.
struct Page : platform::IEventSink {
  CQuorAppCtrlCtrl* ctrl = nullptr;
  std::uint32_t cookie = 0;
  std::vector<Clock::time_point> keyChanges;
  int workDone = 0;
  struct Shown {
    Clock::time_point at;
    PopupState state;
  };
  std::vector<Shown> popups;

  void OnEvent(platform::DISPID dispid) override {
    if (dispid == DISPID_OnUSBKeyChange) keyChanges.push_back(Clock::now());
    if (dispid == DISPID_WorkDone) ++workDone;
  }
  void OnPopupChange(const PopupState& state) override { popups.push_back({Clock::now(), state}); }

  Variant Call(const char16_t* name, std::vector<Variant> args = {}) {
    return test::CallByName(*ctrl, name, std::move(args));
  }
  std::vector<PopupState> States() const {
    std::vector<PopupState> states;
    for (const Shown& s : popups) states.push_back(s.state);
    return states;
  }
  // When the popup was shown and hidden, in order.
  std::vector<Clock::time_point> Toggles() const {
    std::vector<Clock::time_point> at;
    bool visible = false;
    for (const Shown& s : popups)
      if (s.state.visible != visible) {
        visible = s.state.visible;
        at.push_back(s.at);
      }
    return at;
  }
  bool Hidden() const { return !popups.empty() && !popups.back().state.visible; }
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDeviceEventSourceForTests(platform::DeviceEventSource::InjectedOnly);
    // As in a fresh process, whatever ran before in this one.
    SetLastUserList("");
  }
  void TearDown() override {
    // Scans still running hand their reference back on this loop.
    PumpUntil([&] {
      for (auto& p : pages)
        if (p->ctrl && p->ctrl->HasPendingWork()) return false;
      return true;
    });
    for (auto& p : pages)
      if (p->ctrl) {
        p->ctrl->Unadvise(p->cookie);
        p->ctrl->Release();
      }
    platform::SetDeviceEventSourceForTests(platform::DeviceEventSource::Udev);
  }

  Page& NewPage() {
    auto page = std::make_unique<Page>();
    page->ctrl = new CQuorAppCtrlCtrl();
    page->ctrl->InitNew();
    EXPECT_EQ(page->ctrl->CreateControlWindow(loop), platform::S_OK);
    page->ctrl->Advise(page.get(), &page->cookie);
    pages.push_back(std::move(page));
    return *pages.back();
  }

  // Pumps the loop until `done` or the time is up; false then.
  bool PumpUntil(const std::function<bool()>& done, Clock::duration limit = seconds(30)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end) return false;
      loop.RunFor(milliseconds(10));
    }
    return true;
  }

  // A certificate with its key in the software provider; its CertID.
  std::string AddKeyCert(int index, const std::string& cn) {
    test::CertSpec spec;
    spec.key = test::TestKey(1024, index);
    spec.subject = {{"CN", cn}};
    spec.serial = {static_cast<std::uint8_t>(index + 1)};
    auto der = test::MakeCertDer(spec);
    std::string error;
    std::u16string container = u"device-test-" + platform::Utf8ToWide(std::to_string(index));
    EXPECT_TRUE(platform::crypto::ImportKey(container, platform::crypto::AT_SIGNATURE, spec.key, &error)) << error;
    platform::crypto::KeyProvInfo info{container, platform::crypto::SoftwareProviderName(),
                                       platform::crypto::PROV_RSA_FULL, platform::crypto::AT_SIGNATURE};
    EXPECT_TRUE(platform::crypto::AddCertificate(der, info, &error)) << error;
    unsigned char digest[20];
    EVP_Digest(der.data(), der.size(), digest, nullptr, EVP_sha1(), nullptr);
    std::string id;
    for (unsigned char b : digest) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      id += hex;
    }
    return id;
  }

  test::TempHome home;
  platform::MessageLoop loop;
  std::vector<std::unique_ptr<Page>> pages;
};

// What a scan shows that saw a change at its first pass, in a control whose popup is new.
const std::vector<PopupState> kOnePassScan = {
    {kInitialText, 0, true}, {kScanText, 0, true}, {kScanText, 10, true}, {kScanText, 20, true}, {kScanText, 20, false},
};

TEST_F(DeviceTest, ControlIsRegisteredAndItsPopupStartsHidden) {
  Page& page = NewPage();
  EXPECT_TRUE(page.ctrl->HasDeviceNotification());
  EXPECT_EQ(platform::NarrowToWide(page.ctrl->InsertDialog().Text()), kInitialText);
  EXPECT_EQ(page.ctrl->InsertDialog().Pos(), 0);
  EXPECT_FALSE(page.ctrl->InsertDialog().IsVisible());
  EXPECT_TRUE(page.popups.empty());
}

TEST_F(DeviceTest, FirstArrivalInAFreshProcessFiresAfterOnePass) {
  std::string id = AddKeyCert(0, "Alice");
  Page& page = NewPage();
  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  ASSERT_TRUE(PumpUntil([&] { return page.Hidden(); }));
  PumpUntil([&] { return !page.ctrl->HasPendingWork(); });
  EXPECT_EQ(page.keyChanges.size(), 1u);
  EXPECT_EQ(page.States(), kOnePassScan);
  EXPECT_EQ(LastUserList(), "Alice||" + id + "&&&");
}

TEST_F(DeviceTest, ArrivalThatChangesNothingShowsSixteenPassesAndFiresNothing) {
  AddKeyCert(0, "Alice");
  Page& page = NewPage();
  page.Call(u"GetUserList");
  const std::string before = LastUserList();
  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  ASSERT_TRUE(PumpUntil([&] { return page.Hidden(); }));

  std::vector<PopupState> expected = {{kInitialText, 0, true}, {kScanText, 0, true}, {kScanText, 10, true}};
  for (int i = 0; i < 16; ++i) expected.push_back({kScanText, 20 + 5 * i, true});
  expected.push_back({kScanText, 95, false});
  EXPECT_EQ(page.States(), expected);
  EXPECT_TRUE(page.keyChanges.empty());
  EXPECT_EQ(LastUserList(), before);
  // Sixteen pauses of 500 ms, the last after the sixteenth pass.
  auto toggles = page.Toggles();
  ASSERT_EQ(toggles.size(), 2u);
  EXPECT_GE(toggles[1] - toggles[0], milliseconds(16 * 500));
  EXPECT_LT(toggles[1] - toggles[0], seconds(30));
}

TEST_F(DeviceTest, RemovalFiresAfter800MillisecondsAndKeepsTheLastList) {
  AddKeyCert(0, "Alice");
  Page& page = NewPage();
  page.Call(u"GetUserList");
  SetLastUserList("what the page saw");
  const auto sent = Clock::now();
  platform::DeliverDeviceEvent(platform::DBT_DEVICEREMOVECOMPLETE);
  ASSERT_TRUE(PumpUntil([&] { return !page.keyChanges.empty(); }));
  EXPECT_GE(page.keyChanges[0] - sent, milliseconds(800));
  EXPECT_LT(page.keyChanges[0] - sent, seconds(10));
  EXPECT_EQ(LastUserList(), "what the page saw");
  EXPECT_TRUE(page.popups.empty());
  EXPECT_FALSE(page.ctrl->HasPendingWork());
}

TEST_F(DeviceTest, OtherDeviceChangeCodesDoNothing) {
  Page& page = NewPage();
  // Device-node changes, query-remove, removal pending, a custom event, a configuration change.
  for (std::uintptr_t code : {0x0007u, 0x8001u, 0x8003u, 0x8006u, 0x0018u})
    platform::PostMessage(page.ctrl->GetSafeHwnd(), platform::WM_DEVICECHANGE, code, 0);
  platform::PostMessage(page.ctrl->GetSafeHwnd(), platform::WM_DEVICECHANGE, DEVEVT_USERLIST_CHANGED, 0);
  loop.RunPending();
  EXPECT_EQ(page.keyChanges.size(), 1u);  // only the private code
  EXPECT_TRUE(page.popups.empty());
  EXPECT_FALSE(page.ctrl->HasPendingWork());
}

TEST_F(DeviceTest, TwoControlsScanOneAfterTheOtherAndOnlyTheFirstFires) {
  AddKeyCert(0, "Alice");
  Page& a = NewPage();
  Page& b = NewPage();
  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  ASSERT_TRUE(PumpUntil([&] { return a.Hidden() && b.Hidden(); }));
  PumpUntil([&] { return !a.ctrl->HasPendingWork() && !b.ctrl->HasPendingWork(); });

  auto ta = a.Toggles(), tb = b.Toggles();
  ASSERT_EQ(ta.size(), 2u);
  ASSERT_EQ(tb.size(), 2u);
  Page& first = ta[0] < tb[0] ? a : b;
  Page& second = &first == &a ? b : a;
  EXPECT_LE(first.Toggles()[1], second.Toggles()[0]) << "the scans overlapped";
  EXPECT_EQ(first.keyChanges.size(), 1u);
  EXPECT_TRUE(second.keyChanges.empty());
  EXPECT_EQ(first.States(), kOnePassScan);
  EXPECT_EQ(second.States().back(), (PopupState{kScanText, 95, false}));
}

TEST_F(DeviceTest, SecondQuickArrivalWaitsAndComparesWithWhatTheFirstStored) {
  std::string id = AddKeyCert(0, "Alice");
  Page& page = NewPage();
  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  ASSERT_TRUE(PumpUntil([&] { return page.Toggles().size() == 4; }));
  PumpUntil([&] { return !page.ctrl->HasPendingWork(); });
  EXPECT_EQ(page.keyChanges.size(), 1u);
  EXPECT_EQ(LastUserList(), "Alice||" + id + "&&&");
  std::vector<PopupState> states = page.States();
  ASSERT_GE(states.size(), kOnePassScan.size());
  EXPECT_EQ(std::vector<PopupState>(states.begin(), states.begin() + kOnePassScan.size()), kOnePassScan);
  EXPECT_EQ(states.back(), (PopupState{kScanText, 95, false}));
}

// Mended: a scan's rebuild used to replace the entries and with them a finished batch's
// results, so a USB device plugged in before the page read them lost them.
TEST_F(DeviceTest, ScanKeepsASigningBatchsResultsAndGetUserListStillClearsThem) {
  std::string id = AddKeyCert(0, "Alice");
  Page& page = NewPage();
  page.Call(u"AddString", {Variant(u"abc")});
  ASSERT_EQ(page.Call(u"SignUpdate", {Variant(platform::Utf8ToWide(id))}), Variant(true));
  ASSERT_TRUE(PumpUntil([&] { return page.workDone == 1; }));
  const Variant total = page.Call(u"GetTotalSign");
  const Variant tsReq = page.Call(u"GetTsReq");
  ASSERT_NE(total, Variant(u""));
  EXPECT_EQ(total, page.Call(u"SignedData", {Variant(platform::Utf8ToWide(id)), Variant(u"abc")}));

  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  ASSERT_TRUE(PumpUntil([&] { return !page.keyChanges.empty() && page.Hidden(); }));
  EXPECT_EQ(page.Call(u"GetTotalSign"), total);
  EXPECT_EQ(page.Call(u"GetTsReq"), tsReq);

  page.Call(u"GetUserList");
  EXPECT_EQ(page.Call(u"GetTotalSign"), Variant(u""));
  EXPECT_EQ(page.Call(u"GetTsReq"), Variant(u""));
}

TEST_F(DeviceTest, ControlReleasedDuringAScanLivesUntilTheScanEnds) {
  AddKeyCert(0, "Alice");
  Page& page = NewPage();
  page.Call(u"GetUserList");  // so that the scan runs all its passes
  const long objects = platform::ModuleRefCount::Count();
  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  ASSERT_TRUE(PumpUntil([&] { return !page.popups.empty() && page.popups.back().state.position >= 25; }));
  page.ctrl->Release();  // the page lets go; the sink stays connected
  page.ctrl = nullptr;
  EXPECT_EQ(platform::ModuleRefCount::Count(), objects);
  ASSERT_TRUE(PumpUntil([&] { return platform::ModuleRefCount::Count() == objects - 1; }));
  EXPECT_TRUE(page.Hidden());
  EXPECT_TRUE(page.keyChanges.empty());
}

TEST_F(DeviceTest, WithoutUdevRegistrationFailsWithItsMessageAndTheControlStillWorks) {
  platform::SetDeviceEventSourceForTests(platform::DeviceEventSource::Unavailable);
  std::string id = AddKeyCert(0, "Alice");
  testing::internal::CaptureStderr();
  Page& page = NewPage();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("即插即用控件: RegisterDeviceNotification failed.ErrCode:2\n"), std::string::npos) << err;
  EXPECT_FALSE(page.ctrl->HasDeviceNotification());
  // Every page's control fails alike; the person is told once a process.
  testing::internal::CaptureStderr();
  Page& second = NewPage();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("RegisterDeviceNotification"), std::string::npos) << err;
  EXPECT_FALSE(second.ctrl->HasDeviceNotification());
  EXPECT_FALSE(platform::DeviceWatchRunning());

  EXPECT_EQ(page.Call(u"GetUserList"), Variant(platform::Utf8ToWide("Alice||" + id + "&&&")));
  EXPECT_NE(page.Call(u"SignedData", {Variant(platform::Utf8ToWide(id)), Variant(u"abc")}), Variant(u""));
  platform::DeliverDeviceEvent(platform::DBT_DEVICEARRIVAL);
  loop.RunFor(milliseconds(200));
  EXPECT_TRUE(page.popups.empty());
  EXPECT_FALSE(page.ctrl->HasPendingWork());
}

}  // namespace
}  // namespace quor::control
