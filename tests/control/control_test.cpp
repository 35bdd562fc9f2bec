#include <gtest/gtest.h>

#include "control/control_fixture.h"
#include "control/shared_state.h"
#include "platform/config/narrow_text.h"

namespace quor::control {
namespace {

using platform::Variant;

TEST_F(ControlTest, FreshControlHasDefaults) {
  EXPECT_EQ(Call(u"SignMethod"), Variant(u"RSA-SHA1"));
  EXPECT_EQ(Call(u"EncryptMethod"), Variant(u"T-DES"));
  EXPECT_EQ(Call(u"width"), Variant(std::int16_t{145}));
  EXPECT_EQ(Call(u"height"), Variant(std::int16_t{40}));
  EXPECT_EQ(Call(u"CertIdFlag"), Variant(std::int16_t{0}));
  EXPECT_EQ(Call(u"CertIdFlagEx"), Variant(u""));
  EXPECT_EQ(Call(u"CtrlName"), Variant(u""));
  EXPECT_EQ(Call(u"GetProgress"), Variant(std::int16_t{0}));
  EXPECT_EQ(ctrl->Engine().m_strSignMethod, "RSA-SHA1");
  EXPECT_EQ(ctrl->Engine().m_strEncryptMethod, "T-DES");
}

TEST_F(ControlTest, PropertyWritesMarkModifiedAndReachTheEngineOnlyAtTheNextExchange) {
  EXPECT_FALSE(ctrl->IsModified());
  Call(u"SignMethod", {Variant(u"SM2-SM3")});
  EXPECT_TRUE(ctrl->IsModified());
  EXPECT_EQ(Call(u"GetCureSignMethod"), Variant(u"SM2-SM3"));
  EXPECT_EQ(Call(u"GetCureEncryptMethod"), Variant(u"T-DES"));
  EXPECT_EQ(ctrl->Engine().m_strSignMethod, "RSA-SHA1");

  platform::PropertyBag bag;
  ctrl->Save(bag);
  EXPECT_FALSE(ctrl->IsModified());
  EXPECT_EQ(ctrl->Engine().m_strSignMethod, "SM2-SM3");
  platform::Variant v;
  ASSERT_TRUE(bag.Read("SignMethod", v));
  EXPECT_EQ(v, Variant(u"SM2-SM3"));
  EXPECT_FALSE(bag.Read("CtrlName", v));  // not persisted
}

TEST_F(ControlTest, LoadTakesSavedValuesAndDefaultsForTheRest) {
  platform::PropertyBag bag;
  bag.Write("width", Variant(std::int32_t{300}));
  bag.Write("CertIdFlagEx", Variant(u"x"));
  platform::DispError error;
  ASSERT_EQ(ctrl->Load(bag, &error), platform::S_OK) << error.message;
  EXPECT_EQ(Call(u"width"), Variant(std::int16_t{300}));
  EXPECT_EQ(Call(u"height"), Variant(std::int16_t{40}));
  EXPECT_EQ(ctrl->Engine().m_strCertIdFlagEx, "x");
}

TEST_F(ControlTest, LoadReportsBadSavedState) {
  struct Case {
    const char* name;
    Variant value;
    const char* message;
  } cases[] = {
      {"width", Variant(u"wide"), "property \"width\" must be a short"},
      {"height", Variant(std::int32_t{70000}), "property \"height\" must be a short"},
      {"Width2", Variant(u"1"), "unknown property \"Width2\""},
      {"CtrlName", Variant(u"1"), "unknown property \"CtrlName\""},
  };
  for (const Case& c : cases) {
    platform::PropertyBag bag;
    bag.Write(c.name, c.value);
    platform::DispError error;
    EXPECT_NE(ctrl->Load(bag, &error), platform::S_OK) << c.name;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  }
}

// Out-of-range indexes and counts give the method's refusal result; arguments over their
// length limits are tried in limits_test.cpp.
TEST_F(ControlTest, RefusalsReturnTheirResults) {
  EXPECT_EQ(Call(u"GetFileEncSize", {Variant(std::int16_t{-1})}), Variant(std::int32_t{-1}));
  EXPECT_EQ(Call(u"GetFileEncPath", {Variant(std::int16_t{-1})}), Variant(u""));
  EXPECT_EQ(Call(u"GetEncString", {Variant(std::int16_t{-1})}), Variant(u""));
  EXPECT_EQ(Call(u"GenRandom", {Variant(std::int16_t{0})}), Variant(u""));
}

TEST_F(ControlTest, RefusedSignUpdateCertIdStillBecomesTheBatchCertId) {
  std::string longId(300, 'c');
  EXPECT_EQ(Call(u"SignUpdate", {Variant(std::u16string(300, u'c'))}), Variant(false));
  EXPECT_EQ(ctrl->BatchCertID(), longId);
  EXPECT_EQ(Call(u"GetTotalSign"), Variant(u""));
}

TEST_F(ControlTest, LastErrorMethods) {
  EXPECT_EQ(Call(u"GetLastError"), Variant(std::int16_t{1}));
  for (std::int16_t code : {0, 1, -1, 32767})
    EXPECT_EQ(Call(u"GetLastErrorMsg", {Variant(code)}), Variant(u"未知错误"));
  EXPECT_EQ(Call(u"CheckSupport"), Variant(std::int16_t{0}));
}

TEST_F(ControlTest, GB2312ToUTF8ReturnsTheUtf8BytesReadAsNarrowText) {
  EXPECT_EQ(Call(u"GB2312ToUTF8", {Variant(u"")}), Variant(u""));
  EXPECT_EQ(Call(u"GB2312ToUTF8", {Variant(u"abc 123")}), Variant(u"abc 123"));
  // The result's narrow bytes are the UTF-8 of the argument: what a method passed the
  // result back would see.
  Variant r = Call(u"GB2312ToUTF8", {Variant(u"中")});
  EXPECT_EQ(platform::WideToNarrow(r.Bstr()).substr(0, 2), "\xE4\xB8");
}

TEST_F(ControlTest, GetUserListIsStoredForTheWholeProcess) {
  SetLastUserList("stale");
  Variant first = Call(u"GetUserList");
  EXPECT_EQ(Call(u"GetUserList"), first);
  EXPECT_EQ(platform::NarrowToWide(LastUserList()), first.Bstr());
}

struct WorkerMessage {
  std::uintptr_t code;
  std::intptr_t value;
};

TEST_F(ControlTest, WorkerMessagesSetProgressAndFireWorkDone) {
  struct Case {
    std::vector<WorkerMessage> messages;
    std::int16_t progress;
    int workDone;
  } cases[] = {
      {{{WORKER_SIGN_STARTED, 0}, {WORKER_PROGRESS, 40}, {WORKER_PROGRESS, 100}, {WORKER_SIGN_ENDED, 0}}, 100, 1},
      {{{WORKER_ENC_STARTED, 0}, {WORKER_PROGRESS, 60}, {WORKER_ENC_ENDED, 1}}, 60, 0},     // failed: no event
      {{{WORKER_PROGRESS, 30}, {WORKER_SIGN_STARTED, 0}, {WORKER_ENC_STARTED, 0}}, 30, 0},  // starts keep progress
      {{{WORKER_PROGRESS, 20}, {3, 0}, {4, 0}, {8, 77}}, 20, 0},  // unknown codes change nothing
      {{{WORKER_ENC_ENDED, 0}}, 0, 1},
  };
  for (const Case& c : cases) {
    Call(u"Clear");
    fired.clear();
    for (const WorkerMessage& m : c.messages)
      ASSERT_TRUE(platform::PostMessage(ctrl->GetSafeHwnd(), WM_WORKER_NOTIFY, m.code, m.value));
    EXPECT_EQ(Call(u"GetProgress"), Variant(std::int16_t{0}));  // not pumped yet
    loop.RunPending();
    EXPECT_EQ(Call(u"GetProgress"), Variant(c.progress));
    EXPECT_EQ(fired[DISPID_WorkDone], c.workDone);
    EXPECT_EQ(fired[DISPID_AllWorkDone], 0);
  }
  Call(u"Clear");
  EXPECT_EQ(Call(u"GetProgress"), Variant(std::int16_t{0}));
}

TEST_F(ControlTest, AllWorkDoneFiresOncePerCall) {
  Call(u"AllWorkDone");
  Call(u"allworkdone");
  EXPECT_EQ(fired[DISPID_AllWorkDone], 2);
  EXPECT_EQ(fired[DISPID_WorkDone], 0);
}

TEST_F(ControlTest, ProgressIsTheLow16Bits) {
  platform::PostMessage(ctrl->GetSafeHwnd(), WM_WORKER_NOTIFY, WORKER_PROGRESS, 0x12345);
  loop.RunPending();
  EXPECT_EQ(Call(u"GetProgress"), Variant(std::int16_t{0x2345}));
}

}  // namespace
}  // namespace quor::control
