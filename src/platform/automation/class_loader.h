#pragma once
// Finding a class by its ProgID and obtaining its class factory from the module the
// registry names, as the platform's object creation does. The registry is the user's own
// and may be changed by any program the user runs, so a module is loaded only when it is a
// regular file that the user or root owns and nobody else may write, in folders likewise
// (platform/trusted_file.h).
#include <string>

#include "platform/automation/com.h"
#include "platform/config/registry.h"

namespace quor::platform {

// ProgID\CLSID. REGDB_E_CLASSNOTREG when the ProgID is not registered.
HRESULT ClassIdFromProgId(const RegistryTree& registry, const std::string& progId, GUID* clsid);

// Why `path` may not be loaded as a module, or empty when it may.
std::string ModuleFileProblem(const std::string& path);

// Loads CLSID\{..}\InprocServer32 (once a process: a loaded module stays) and calls its
// DllGetClassObject. REGDB_E_CLASSNOTREG when the class has no server, CO_E_ERRORINDLL when
// the module is refused, cannot be loaded or has no DllGetClassObject; a sentence in *error
// for each.
HRESULT GetRegisteredClassObject(const RegistryTree& registry, const GUID& clsid, const GUID& iid, void** out,
                                 std::string* error);

}  // namespace quor::platform
