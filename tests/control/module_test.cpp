#include "control/module.h"

#include <gtest/gtest.h>

#include <set>

#include "control/quorapp_ids.h"
#include "support/temp_home.h"

namespace quor::control {
namespace {

using namespace quor::platform;

TEST(Module, ClassFactoryCreatesTheControlAndTracksUnloading) {
  test::TempHome home;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(&DIID__DQuorAppCtrl, &IID_IClassFactory, factory.Out()), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(DllGetClassObject(&CLSID_QuorAppCtrl, &IID_IClassFactory, factory.Out()), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  ComPtr<IAutomationControl> control;
  EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IAutomationControl, control.Out()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAutomationControl, control.Out()), S_OK);
  void* none = nullptr;
  EXPECT_EQ(control->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the control still lives
  control.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(Module, TypeLibraryDescribesTheWholeInterface) {
  test::TempHome home;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(&CLSID_QuorAppCtrl, &IID_IClassFactory, factory.Out()), S_OK);
  ComPtr<IAutomationControl> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAutomationControl, control.Out()), S_OK);
  const TypeLibDesc& lib = control->TypeLib();
  EXPECT_EQ(lib.name, "QUORAPPCTRLLib");
  EXPECT_EQ(lib.version, "1.0");
  EXPECT_EQ(lib.lcid, 0x0409u);
  ASSERT_EQ(lib.types.size(), 3u);

  const TypeDesc& dispatch = lib.types[0];
  EXPECT_TRUE(dispatch.hidden);
  int properties = 0, methods = 0;
  std::set<DISPID> ids;
  for (const MemberDesc& m : dispatch.members) {
    (m.kind == MemberKind::Property ? properties : methods)++;
    ids.insert(m.dispid);
    // Every member is found again by its own name.
    DISPID found = 0;
    EXPECT_EQ(control->GetIDOfName(std::u16string(m.name.begin(), m.name.end()), &found), S_OK);
    EXPECT_EQ(found, m.dispid);
  }
  EXPECT_EQ(properties, 7);
  EXPECT_EQ(methods, 49);
  EXPECT_EQ(ids.size(), 56u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 56);

  ASSERT_EQ(lib.types[1].members.size(), 3u);
  EXPECT_EQ(lib.types[1].members[1].name, "AllWorkDone");
  EXPECT_EQ(lib.types[2].defaultInterface, "_DQuorAppCtrl");
  EXPECT_EQ(lib.types[2].defaultSource, "_DQuorAppCtrlEvents");
}

}  // namespace
}  // namespace quor::control
