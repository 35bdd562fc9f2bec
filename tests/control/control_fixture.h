#pragma once
// One control with default properties and a window, in a fresh data folder; events it
// fires are counted by DISPID.
#include <gtest/gtest.h>

#include <map>

#include "control/quorapp_ctrl.h"
#include "support/temp_home.h"

namespace quor::control {

class ControlTest : public ::testing::Test, public platform::IEventSink {
 protected:
  void SetUp() override {
    ctrl = new CQuorAppCtrlCtrl();
    ctrl->InitNew();
    ASSERT_EQ(ctrl->CreateControlWindow(loop), platform::S_OK);
    ctrl->Advise(this, &cookie);
  }
  void TearDown() override {
    ctrl->Unadvise(cookie);
    ctrl->Release();
  }
  void OnEvent(platform::DISPID dispid) override { ++fired[dispid]; }

  // Invokes by name, as a script would, with automation strings for text.
  platform::Variant Call(const char16_t* name, std::vector<platform::Variant> args = {}) {
    platform::DISPID id = 0;
    EXPECT_EQ(ctrl->GetIDOfName(name, &id), platform::S_OK);
    platform::Variant result;
    platform::DispError error;
    EXPECT_EQ(ctrl->Invoke(id, args, &result, &error), platform::S_OK) << error.message;
    return result;
  }

  test::TempHome home;
  platform::MessageLoop loop;
  CQuorAppCtrlCtrl* ctrl = nullptr;
  std::uint32_t cookie = 0;
  std::map<platform::DISPID, int> fired;
};

}  // namespace quor::control
