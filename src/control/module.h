#pragma once
// What the control module exports, for hosts: they obtain controls only through these.
#include "platform/automation/com.h"

#define QUOR_EXPORT __attribute__((visibility("default")))

extern "C" {
QUOR_EXPORT quor::platform::HRESULT DllGetClassObject(const quor::platform::GUID* clsid,
                                                      const quor::platform::GUID* iid, void** out);
QUOR_EXPORT quor::platform::HRESULT DllCanUnloadNow();
}
