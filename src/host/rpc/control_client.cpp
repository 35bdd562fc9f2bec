#include "host/rpc/control_client.h"

#include <cstdio>
#include <vector>

#include "platform/automation/class_loader.h"
#include "platform/automation/registration.h"
#include "platform/config/registry.h"
#include "platform/os/out_param.h"

namespace quor::host::rpc {

using namespace quor::platform;

namespace {

// The marks a page-facing host needs, with the words that name them.
struct SafetyMark {
  GUID catid;
  const char* name;
};
constexpr SafetyMark kPageMarks[] = {{CATID_SafeForScripting, "safe for scripting"},
                                     {CATID_SafeForInitializing, "safe for initialising"}};

ControlPtr Create(bool pageSafe, std::string* error) {
  std::string why;
  std::optional<FoundClass> found = FindClassByProgId(kControlProgId, &why);
  if (!found) {
    if (!why.empty())
      SetIfWanted(error, "the control cannot be found: " + why);
    else
      SetIfWanted(error, std::string("the control ") + kControlProgId + " is not registered (in " +
                             DefaultRegistryFile().string() + " or " + MachineRegistryFile().string() +
                             "); run `quorapp register` first");
    return ControlPtr();
  }
  const RegistryTree* tree = &found->tree;
  const GUID clsid = found->clsid;
  if (pageSafe) {
    std::string missing;
    for (const SafetyMark& mark : kPageMarks)
      if (!tree->KeyExists(ImplementedCategoryKey(clsid, mark.catid)))
        missing += std::string(missing.empty() ? "" : " and ") + mark.name;
    if (!missing.empty()) {
      SetIfWanted(error, std::string("the class ") + GuidToString(clsid) + " of " + kControlProgId + " is not marked " +
                             missing + ", so no page may create it");
      return ControlPtr();
    }
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr =
      GetRegisteredClassObject(*tree, clsid, IID_IClassFactory, factory.Out(), &why, found->registry.TrustedOwners());
  if (Failed(hr)) {
    SetIfWanted(error, "the control could not be created (" + ResultCodeText(hr) + "): " + why);
    return ControlPtr();
  }
  ControlPtr control;
  hr = factory->CreateInstance(nullptr, IID_IAutomationControl, control.Out());
  if (Failed(hr)) {
    SetIfWanted(error, "the control could not be created (" + ResultCodeText(hr) + ")");
    return ControlPtr();
  }
  return control;
}

}  // namespace

ControlPtr CreateControl(std::string* error) { return Create(false, error); }

ControlPtr CreatePageSafeControl(std::string* error) { return Create(true, error); }

std::string DescribeError(HRESULT hr, const DispError& error) {
  if (!error.message.empty()) return error.message;
  return "automation error " + ResultCodeText(hr);
}

std::string ResultCodeText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

}  // namespace quor::host::rpc
