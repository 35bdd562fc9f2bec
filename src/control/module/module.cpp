// The control module's exports: the class factories of the control and of its property
// page, whether the module may be unloaded, and its registration.
#include "control/module/module.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "control/quorapp_ctrl.h"
#include "control/quorapp_ids.h"
#include "control/quorapp_proppage.h"
#include "control/quorapp_typelib.h"
#include "platform/automation/registration.h"
#include "platform/config/registry.h"

namespace quor::control {
namespace {

using namespace quor::platform;

constexpr const char* kControlProgId = "QUORAPPCTRL.QuorAppCtrlCtrl.1";
constexpr const char* kControlTypeName = "QuorAppCtrl Control";  // string 1
constexpr const char* kPageProgId = "QUORAPPCTRL.QuorAppCtrlPropPage.1";
constexpr const char* kPageTypeName = "QuorAppCtrl Property Page";  // string 2
// Activate when visible, set client site first, inside-out, cannot link inside, recompose
// on resize.
constexpr std::uint32_t kControlMiscStatus = 0x20191;
constexpr std::uint32_t kCategoryLocale = 0x0409;
constexpr const char* kSafeForInitializingText = "QuorAppCtrl safty for Initializing!";
constexpr const char* kSafeForScriptingText = "QuorAppCtrl safty for Scripting!";

// One factory a class; `T` is created with no arguments and asked for the interface.
template <class T>
class CClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static; its references only keep the module loaded.
  std::uint32_t AddRef() override {
    ModuleRefCount::Lock();
    return 2;
  }
  std::uint32_t Release() override {
    ModuleRefCount::Unlock();
    return 1;
  }

  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = nullptr;
    try {
      object = new T();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::exception&) {
      return E_FAIL;
    }
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }

  HRESULT LockServer(bool lock) override {
    lock ? ModuleRefCount::Lock() : ModuleRefCount::Unlock();
    return S_OK;
  }
};

CClassFactory<CQuorAppCtrlCtrl> g_controlFactory;
CClassFactory<CQuorAppCtrlPropPage> g_pageFactory;

// This module's file, found from one of its own functions.
std::optional<std::string> ThisModulePath() { return ModulePathOf(reinterpret_cast<const void*>(&ThisModulePath)); }

HRESULT RegisterClasses(Registry& registry, const std::string& modulePath) {
  ClassRegistration control{CLSID_QuorAppCtrl, kControlProgId, kControlTypeName, modulePath,
                            ControlClassTraits{kControlMiscStatus, 1, LIBID_QUORAPPCTRLLib, "1.0"}};
  ClassRegistration page{CLSID_QuorAppCtrlPropPage, kPageProgId, kPageTypeName, modulePath, std::nullopt};
  if (Failed(RegisterServerClass(registry, control))) return SELFREG_E_CLASS;
  if (Failed(RegisterServerClass(registry, page))) return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT RegisterModule() {
  Registry registry = RegistrationTarget();
  std::optional<std::string> path = ThisModulePath();
  if (!path || Failed(RegisterTypeLib(registry, QuorAppTypeLib(), *path))) return SELFREG_E_TYPELIB;
  if (HRESULT hr = RegisterClasses(registry, *path); Failed(hr)) return hr;
  if (HRESULT hr =
          CreateComponentCategory(registry, CATID_SafeForInitializing, kCategoryLocale, kSafeForInitializingText);
      Failed(hr))
    return hr;
  if (HRESULT hr = RegisterClassImplCategory(registry, CLSID_QuorAppCtrl, CATID_SafeForInitializing); Failed(hr))
    return hr;
  if (HRESULT hr = CreateComponentCategory(registry, CATID_SafeForScripting, kCategoryLocale, kSafeForScriptingText);
      Failed(hr))
    return hr;
  if (HRESULT hr = RegisterClassImplCategory(registry, CLSID_QuorAppCtrl, CATID_SafeForScripting); Failed(hr))
    return hr;
  return S_OK;
}

HRESULT UnregisterModule() {
  Registry registry = RegistrationTarget();
  if (Failed(UnRegisterTypeLib(registry, LIBID_QUORAPPCTRLLib, 1, 0, 0))) return SELFREG_E_TYPELIB;
  // The categories stay: they are the system's; the control's marks go with its class key.
  if (Failed(UnregisterServerClass(registry, CLSID_QuorAppCtrl, kControlProgId))) return SELFREG_E_CLASS;
  if (Failed(UnregisterServerClass(registry, CLSID_QuorAppCtrlPropPage, kPageProgId))) return SELFREG_E_CLASS;
  return S_OK;
}

// Nothing may leave an export: a host calls these through a C interface.
template <class F>
HRESULT Guarded(F&& run) noexcept {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace
}  // namespace quor::control

extern "C" QUOR_EXPORT quor::platform::HRESULT DllGetClassObject(const quor::platform::GUID* clsid,
                                                                 const quor::platform::GUID* iid, void** out) {
  using namespace quor::platform;
  if (!clsid || !iid || !out) return E_POINTER;
  *out = nullptr;
  if (*clsid == quor::control::CLSID_QuorAppCtrl) return quor::control::g_controlFactory.QueryInterface(*iid, out);
  if (*clsid == quor::control::CLSID_QuorAppCtrlPropPage) return quor::control::g_pageFactory.QueryInterface(*iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" QUOR_EXPORT quor::platform::HRESULT DllCanUnloadNow() {
  return quor::platform::ModuleRefCount::Count() == 0 ? quor::platform::S_OK : quor::platform::S_FALSE;
}

extern "C" QUOR_EXPORT quor::platform::HRESULT DllRegisterServer() {
  return quor::control::Guarded(quor::control::RegisterModule);
}

extern "C" QUOR_EXPORT quor::platform::HRESULT DllUnregisterServer() {
  return quor::control::Guarded(quor::control::UnregisterModule);
}
