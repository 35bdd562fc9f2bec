#pragma once
// What the control module exports: hosts obtain controls only through the class factories,
// and the module registers itself (type library, classes, safety categories) and removes
// itself again.
#include "platform/automation/com.h"

#define QUOR_EXPORT __attribute__((visibility("default")))

extern "C" {
QUOR_EXPORT quor::platform::HRESULT DllGetClassObject(const quor::platform::GUID* clsid,
                                                      const quor::platform::GUID* iid, void** out);
QUOR_EXPORT quor::platform::HRESULT DllCanUnloadNow();
// 0, SELFREG_E_TYPELIB, SELFREG_E_CLASS, or the failure code of a category step.
QUOR_EXPORT quor::platform::HRESULT DllRegisterServer();
// 0, SELFREG_E_TYPELIB (also when the module is not registered), or SELFREG_E_CLASS.
QUOR_EXPORT quor::platform::HRESULT DllUnregisterServer();
}
