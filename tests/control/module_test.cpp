#include "control/module/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "control/quorapp_ctrl.h"
#include "control/quorapp_ids.h"
#include "platform/automation/prop_page.h"
#include "platform/config/registry.h"
#include "support/file_text.h"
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

TEST(Module, PropertyPageIsCreatableAndEditsNothing) {
  test::TempHome home;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(&CLSID_QuorAppCtrlPropPage, &IID_IClassFactory, factory.Out()), S_OK);
  ComPtr<IPropertyPage> page;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, page.Out()), S_OK);
  PropPageInfo info;
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.title, "General");
  EXPECT_EQ(info.width, 250);
  EXPECT_EQ(info.height, 62);

  auto* control = new CQuorAppCtrlCtrl();
  control->InitNew();
  control->SignMethod = "changed by script";
  IUnknown* objects[] = {control};
  ASSERT_EQ(page->SetObjects(objects), S_OK);
  EXPECT_FALSE(page->IsPageDirty());
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(control->SignMethod, "changed by script");
  EXPECT_EQ(control->width, 145);
  EXPECT_FALSE(control->IsModified());
  control->Release();  // the page still holds it
  page.Reset();
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

namespace fs = std::filesystem;

class Registration : public ::testing::Test {
 protected:
  RegistryTree Tree() {
    std::string error;
    std::optional<RegistryTree> tree = Registry(home.RegistryFile()).Read(&error);
    EXPECT_TRUE(tree) << error;
    return tree.value_or(RegistryTree());
  }
  static std::string ModuleFile() { return fs::canonical(test::ControlModule()).string(); }

  test::TempHome home{"", test::TempHome::Registration::None};
};

constexpr const char* kControlKey = "CLSID\\{3F2A7C61-9B4E-4C0D-8E15-2D6B710AC39F}";
constexpr const char* kPageKey = "CLSID\\{3F2A7C64-9B4E-4C0D-8E15-2D6B710AC39F}";
constexpr const char* kLibKey = "TypeLib\\{3F2A7C60-9B4E-4C0D-8E15-2D6B710AC39F}";

TEST_F(Registration, WritesTheClassesTypeLibraryAndSafetyMarks) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const RegistryTree tree = Tree();
  const std::string module = ModuleFile();
  const std::string control = kControlKey, page = kPageKey, lib = kLibKey;
  struct Expected {
    std::string key, name, value;
  };
  const Expected expected[] = {
      {control, "", "QuorAppCtrl Control"},
      {control + "\\ProgID", "", "QUORAPPCTRL.QuorAppCtrlCtrl.1"},
      {control + "\\InprocServer32", "", module},
      {control + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {control + "\\MiscStatus", "", "131473"},
      {control + "\\ToolboxBitmap32", "", module + ", 1"},
      {control + "\\TypeLib", "", "{3F2A7C60-9B4E-4C0D-8E15-2D6B710AC39F}"},
      {control + "\\Version", "", "1.0"},
      {"QUORAPPCTRL.QuorAppCtrlCtrl.1", "", "QuorAppCtrl Control"},
      {"QUORAPPCTRL.QuorAppCtrlCtrl.1\\CLSID", "", "{3F2A7C61-9B4E-4C0D-8E15-2D6B710AC39F}"},
      {page, "", "QuorAppCtrl Property Page"},
      {page + "\\InprocServer32", "", module},
      {"QUORAPPCTRL.QuorAppCtrlPropPage.1\\CLSID", "", "{3F2A7C64-9B4E-4C0D-8E15-2D6B710AC39F}"},
      {lib + "\\1.0", "", "QuorAppCtrl ActiveX Control module"},
      {lib + "\\1.0\\0\\linux", "", module},
      {lib + "\\1.0\\HELPDIR", "", fs::path(module).parent_path().string()},
      {"Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", "409", "QuorAppCtrl safty for Initializing!"},
      {"Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409", "QuorAppCtrl safty for Scripting!"},
  };
  for (const Expected& e : expected) {
    const std::string* value = tree.GetValue(e.key, e.name);
    ASSERT_NE(value, nullptr) << e.key << " " << e.name;
    EXPECT_EQ(*value, e.value) << e.key << " " << e.name;
  }
  EXPECT_TRUE(tree.KeyExists(control + "\\Control"));
  EXPECT_FALSE(tree.KeyExists(page + "\\Control"));
  EXPECT_EQ(
      tree.Subkeys(control + "\\Implemented Categories"),
      (std::vector<std::string>{"{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "{7DD95802-9882-11CF-9FA9-00AA006C42C4}"}));
  // Registering again changes nothing.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Tree(), tree);
}

TEST_F(Registration, UnregisteringLeavesOnlyTheCategoriesAndOthersKeys) {
  std::string error;
  ASSERT_TRUE(Registry(home.RegistryFile()).SetValue("CLSID\\{OTHER}\\InprocServer32", "", "/opt/other.so", &error))
      << error;
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  const RegistryTree tree = Tree();
  for (const char* gone :
       {kControlKey, kPageKey, kLibKey, "QUORAPPCTRL.QuorAppCtrlCtrl.1", "QUORAPPCTRL.QuorAppCtrlPropPage.1"})
    EXPECT_FALSE(tree.KeyExists(gone)) << gone;
  EXPECT_TRUE(tree.KeyExists("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_TRUE(tree.KeyExists("Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_TRUE(tree.KeyExists("CLSID\\{OTHER}\\InprocServer32"));
}

TEST_F(Registration, UnregisteringWhatIsNotRegisteredFailsOnTheTypeLibraryAndWritesNothing) {
  EXPECT_EQ(DllUnregisterServer(), SELFREG_E_TYPELIB);
  EXPECT_FALSE(fs::exists(home.ConfigHome()));

  std::string error;
  ASSERT_TRUE(Registry(home.RegistryFile()).SetValue("CLSID\\{OTHER}", "", "other", &error)) << error;
  const std::string before = test::ReadText(home.RegistryFile());
  const auto written = fs::last_write_time(home.RegistryFile());
  EXPECT_EQ(DllUnregisterServer(), SELFREG_E_TYPELIB);
  EXPECT_EQ(test::ReadText(home.RegistryFile()), before);
  EXPECT_EQ(fs::last_write_time(home.RegistryFile()), written);

  // A second unregistration after a first is the same.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), SELFREG_E_TYPELIB);
}

TEST_F(Registration, ADamagedRegistryStopsAtTheTypeLibraryAndIsKept) {
  fs::create_directories(home.RegistryFile().parent_path());
  std::ofstream(home.RegistryFile()) << "{\"QuorApp registry\": 1, \"keys\": ";
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_TYPELIB);
  EXPECT_EQ(DllUnregisterServer(), SELFREG_E_TYPELIB);
  EXPECT_EQ(test::ReadText(home.RegistryFile()), "{\"QuorApp registry\": 1, \"keys\": ");
}

}  // namespace
}  // namespace quor::control
