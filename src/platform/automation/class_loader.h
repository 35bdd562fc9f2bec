#pragma once
// Finding a class by its ProgID and obtaining its class factory from the module the
// registry names, as the platform's object creation does. The user's registry may be changed
// by any program the user runs, so a module it names is loaded only when it is a regular file
// that the user or root owns and nobody else may write, in folders likewise
// (platform/os/trusted_file.h); a module the machine's registry names must be root's.
#include <optional>
#include <string>

#include "platform/automation/com.h"
#include "platform/config/registry.h"
#include "platform/os/trusted_file.h"

namespace quor::platform {

// ProgID\CLSID. REGDB_E_CLASSNOTREG when the ProgID is not registered.
HRESULT ClassIdFromProgId(const RegistryTree& registry, const std::string& progId, GUID* clsid);

// Why `path` may not be loaded as a module, or empty when it may.
std::string ModuleFileProblem(const std::string& path, Owners owners = Owners::UserOrRoot);

// The first of the user's and the machine's registries that registers `progId`, read, with the
// class. Nullopt when neither does (*error empty) or when one of them cannot be read (*error
// names it).
struct FoundClass {
  Registry registry;
  RegistryTree tree;
  GUID clsid{};
};
std::optional<FoundClass> FindClassByProgId(const std::string& progId, std::string* error);

// Loads CLSID\{..}\InprocServer32 (once a process: a loaded module stays) and calls its
// DllGetClassObject. REGDB_E_CLASSNOTREG when the class has no server, CO_E_ERRORINDLL when
// the module is refused, cannot be loaded or has no DllGetClassObject; a sentence in *error
// for each.
// `owners` says whose the module must be: the registry's TrustedOwners().
HRESULT GetRegisteredClassObject(const RegistryTree& registry, const GUID& clsid, const GUID& iid, void** out,
                                 std::string* error, Owners owners = Owners::UserOrRoot);

}  // namespace quor::platform
