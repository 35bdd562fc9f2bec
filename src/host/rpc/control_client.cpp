#include "host/rpc/control_client.h"

#include <cstdio>

#include "control/module.h"
#include "control/quorapp_ids.h"

namespace quor::host {

using namespace quor::platform;

ControlPtr CreateControl(std::string* error) {
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(&control::CLSID_QuorAppCtrl, &IID_IClassFactory, factory.Out());
  ControlPtr control;
  if (Succeeded(hr)) hr = factory->CreateInstance(nullptr, IID_IAutomationControl, control.Out());
  if (Failed(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    *error = std::string("the control could not be created (") + code + ")";
    return ControlPtr();
  }
  return control;
}

std::string DescribeError(HRESULT hr, const DispError& error) {
  if (!error.message.empty()) return error.message;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string("automation error ") + code;
}

}  // namespace quor::host
