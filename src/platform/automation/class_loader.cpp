#include "platform/automation/class_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "platform/automation/registration.h"
#include "platform/os/file_handle.h"
#include "platform/os/out_param.h"
#include "platform/os/trusted_file.h"

namespace quor::platform {
namespace {

using GetClassObjectFn = HRESULT (*)(const GUID*, const GUID*, void**);

// The modules loaded so far, by file identity, each with the descriptor it was loaded
// through: while that stays open its name (/proc/self/fd/N) keeps naming the module's file,
// for the module to find its own path.
struct LoadedModules {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, std::pair<UniqueFd, void*>> byFile;
};

LoadedModules& Loaded() {
  static LoadedModules modules;
  return modules;
}

}  // namespace

HRESULT ClassIdFromProgId(const RegistryTree& registry, const std::string& progId, GUID* clsid) {
  const std::string* text = registry.GetValue(progId + "\\CLSID", "");
  if (!text) return REGDB_E_CLASSNOTREG;
  std::optional<GUID> id = GuidFromString(*text);
  if (!id) return REGDB_E_CLASSNOTREG;
  *clsid = *id;
  return S_OK;
}

std::string ModuleFileProblem(const std::string& path, Owners owners) {
  struct stat st {};
  std::string why;
  UniqueFd fd = OpenTrustedFile(path, Links::Followed, &st, &why, owners);
  if (!fd.Valid() && why.empty()) return "it does not exist";
  return why;
}

std::optional<FoundClass> FindClassByProgId(const std::string& progId, std::string* error) {
  for (Registry registry : {Registry(), MachineRegistry()}) {
    std::string why;
    std::optional<RegistryTree> tree = registry.Read(&why);
    if (!tree) {
      SetIfWanted(error, why);
      return std::nullopt;
    }
    GUID clsid{};
    if (Succeeded(ClassIdFromProgId(*tree, progId, &clsid)))
      return FoundClass{std::move(registry), std::move(*tree), clsid};
  }
  SetIfWanted(error, std::string());
  return std::nullopt;
}

HRESULT GetRegisteredClassObject(const RegistryTree& registry, const GUID& clsid, const GUID& iid, void** out,
                                 std::string* error, Owners owners) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::string* path = registry.GetValue(ClassKey(clsid) + "\\InprocServer32", "");
  if (!path || path->empty()) {
    SetIfWanted(error, "the class " + GuidToString(clsid) + " has no registered module");
    return REGDB_E_CLASSNOTREG;
  }
  // The checked file is the loaded one: it is opened once, looked at, and loaded through its
  // descriptor, so a rename in between cannot slip another file in.
  struct stat st {};
  std::string why;
  UniqueFd fd = OpenTrustedFile(*path, Links::Followed, &st, &why, owners);
  if (!fd.Valid()) {
    if (why.empty()) why = "it does not exist";
    SetIfWanted(error,
                "the module " + *path + " registered for the class " + GuidToString(clsid) + " is refused: " + why);
    return CO_E_ERRORINDLL;
  }
  void* module = nullptr;
  {
    LoadedModules& loaded = Loaded();
    std::lock_guard hold(loaded.lock);
    auto known = loaded.byFile.find({st.st_dev, st.st_ino});
    if (known != loaded.byFile.end()) {
      module = known->second.second;
    } else {
      const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.Get());
      // Never closed: objects of the module may outlive any caller here, as the platform
      // keeps an in-process server until the process ends.
      module = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        const char* text = ::dlerror();
        SetIfWanted(error, "the module " + *path + " cannot be loaded: " + (text ? text : "unknown error"));
        return CO_E_ERRORINDLL;
      }
      loaded.byFile.emplace(std::pair{st.st_dev, st.st_ino}, std::pair{std::move(fd), module});
    }
  }
  auto entry = reinterpret_cast<GetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
  if (!entry) {
    SetIfWanted(error, "the module " + *path + " has no DllGetClassObject");
    return CO_E_ERRORINDLL;
  }
  HRESULT hr = entry(&clsid, &iid, out);
  if (Failed(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    SetIfWanted(error, "the module " + *path + " gave no class object for " + GuidToString(clsid) + " (" + code + ")");
  }
  return hr;
}

}  // namespace quor::platform
