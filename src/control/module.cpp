// The control module's exports: the class factory of the control, and whether the module
// may be unloaded.
#include "control/module.h"

#include <exception>
#include <new>

#include "control/quorapp_ctrl.h"
#include "control/quorapp_ids.h"

namespace quor::control {
namespace {

using namespace quor::platform;

class CQuorAppCtrlFactory final : public IClassFactory {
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
    CQuorAppCtrlCtrl* control = nullptr;
    try {
      control = new CQuorAppCtrlCtrl();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::exception&) {
      return E_FAIL;
    }
    HRESULT hr = control->QueryInterface(iid, out);
    control->Release();
    return hr;
  }

  HRESULT LockServer(bool lock) override {
    lock ? ModuleRefCount::Lock() : ModuleRefCount::Unlock();
    return S_OK;
  }
};

CQuorAppCtrlFactory g_factory;

}  // namespace
}  // namespace quor::control

extern "C" QUOR_EXPORT quor::platform::HRESULT DllGetClassObject(const quor::platform::GUID* clsid,
                                                                 const quor::platform::GUID* iid, void** out) {
  using namespace quor::platform;
  if (!clsid || !iid || !out) return E_POINTER;
  *out = nullptr;
  if (*clsid != quor::control::CLSID_QuorAppCtrl) return CLASS_E_CLASSNOTAVAILABLE;
  return quor::control::g_factory.QueryInterface(*iid, out);
}

extern "C" QUOR_EXPORT quor::platform::HRESULT DllCanUnloadNow() {
  return quor::platform::ModuleRefCount::Count() == 0 ? quor::platform::S_OK : quor::platform::S_FALSE;
}
