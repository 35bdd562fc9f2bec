#include "platform/automation/registration.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/text/codepage.h"

namespace quor::platform {
namespace {

// The type library's entry for this platform, in place of the other platform's "win32".
constexpr const char* kPlatformKey = "linux";

std::string Hex(std::uint32_t n) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", n);
  return buf;
}

std::string VersionKey(std::uint16_t major, std::uint16_t minor) { return std::to_string(major) + "." + Hex(minor); }

// A change of the registry as a result code: the edit's own code, or the registry's failure.
HRESULT Change(Registry& registry, const std::function<bool(RegistryTree&)>& edit) {
  std::string error;
  return registry.Edit(edit, &error) ? S_OK : REGDB_E_WRITEREGDB;
}

}  // namespace

std::string ClassKey(const GUID& clsid) { return "CLSID\\" + GuidToString(clsid); }

std::string ImplementedCategoryKey(const GUID& clsid, const GUID& catid) {
  return ClassKey(clsid) + "\\Implemented Categories\\" + GuidToString(catid);
}

std::string TypeLibKey(const GUID& libid) { return "TypeLib\\" + GuidToString(libid); }

std::optional<std::string> ModulePathOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return std::nullopt;
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return std::nullopt;
  return path.string();
}

HRESULT RegisterTypeLib(Registry& registry, const TypeLibDesc& lib, const std::string& modulePath) {
  std::optional<GUID> libid = GuidFromString(lib.uuid);
  if (!libid || lib.version.empty() || modulePath.empty()) return E_INVALIDARG;
  const std::string version = TypeLibKey(*libid) + "\\" + lib.version;
  const std::string folder = std::filesystem::path(modulePath).parent_path().string();
  return Change(registry, [&](RegistryTree& tree) {
    tree.SetValue(version, "", lib.helpstring);
    // The module itself holds the library: there is no separate file.
    tree.SetValue(version + "\\0\\" + kPlatformKey, "", modulePath);
    tree.SetValue(version + "\\FLAGS", "", "0");
    tree.SetValue(version + "\\HELPDIR", "", folder);
    return true;
  });
}

HRESULT UnRegisterTypeLib(Registry& registry, const GUID& libid, std::uint16_t major, std::uint16_t minor,
                          std::uint32_t lcid) {
  const std::string library = TypeLibKey(libid);
  const std::string version = library + "\\" + VersionKey(major, minor);
  const std::string locale = version + "\\" + Hex(lcid);
  const std::string entry = locale + "\\" + kPlatformKey;
  std::string error;
  // Looked at first without the lock, so that a library that is not there writes nothing.
  std::optional<RegistryTree> now = registry.Read(&error);
  if (!now) return TYPE_E_REGISTRYACCESS;
  if (!now->KeyExists(entry)) return TYPE_E_LIBNOTREGISTERED;
  bool found = false;
  if (!registry.Edit(
          [&](RegistryTree& tree) {
            found = tree.DeleteKeyTree(entry);
            if (!found) return false;
            if (tree.Subkeys(locale).empty()) tree.DeleteKeyTree(locale);
            // What is left of the version is only its own entries, no locale.
            bool localeLeft = false;
            for (const std::string& sub : tree.Subkeys(version)) localeLeft |= sub != "FLAGS" && sub != "HELPDIR";
            if (!localeLeft) tree.DeleteKeyTree(version);
            if (tree.Subkeys(library).empty()) tree.DeleteKeyTree(library);
            return true;
          },
          &error))
    return TYPE_E_REGISTRYACCESS;
  return found ? S_OK : TYPE_E_LIBNOTREGISTERED;
}

HRESULT RegisterServerClass(Registry& registry, const ClassRegistration& reg) {
  if (reg.progId.empty() || reg.modulePath.empty()) return E_INVALIDARG;
  const std::string key = ClassKey(reg.clsid);
  const std::string clsid = GuidToString(reg.clsid);
  return Change(registry, [&](RegistryTree& tree) {
    tree.SetValue(key, "", reg.typeName);
    tree.SetValue(key + "\\ProgID", "", reg.progId);
    tree.SetValue(key + "\\InprocServer32", "", reg.modulePath);
    tree.SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    if (reg.control) {
      // Decimal, as the platform writes the status bits.
      tree.SetValue(key + "\\MiscStatus", "", std::to_string(reg.control->miscStatus));
      tree.SetValue(key + "\\ToolboxBitmap32", "", reg.modulePath + ", " + std::to_string(reg.control->toolboxBitmap));
      tree.SetValue(key + "\\TypeLib", "", GuidToString(reg.control->typeLib));
      tree.SetValue(key + "\\Version", "", reg.control->typeLibVersion);
      tree.CreateKey(key + "\\Control");
    }
    tree.SetValue(reg.progId, "", reg.typeName);
    tree.SetValue(reg.progId + "\\CLSID", "", clsid);
    return true;
  });
}

HRESULT UnregisterServerClass(Registry& registry, const GUID& clsid, const std::string& progId) {
  return Change(registry, [&](RegistryTree& tree) {
    bool changed = tree.DeleteKeyTree(ClassKey(clsid));
    if (!progId.empty()) changed |= tree.DeleteKeyTree(progId);
    return changed;
  });
}

std::string CutCategoryDescription(const std::string& utf8) {
  std::u16string wide = Utf8ToWide(utf8);
  if (wide.size() <= kMaxCategoryDescription) return WideToUtf8(wide);
  std::size_t keep = kMaxCategoryDescription;
  // Half a pair would be no character at all.
  if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
  wide.resize(keep);
  return WideToUtf8(wide);
}

HRESULT CreateComponentCategory(Registry& registry, const GUID& catid, std::uint32_t lcid,
                                const std::string& description) {
  const std::string text = CutCategoryDescription(description);
  return Change(registry, [&](RegistryTree& tree) {
    tree.SetValue("Component Categories\\" + GuidToString(catid), Hex(lcid), text);
    return true;
  });
}

HRESULT RegisterClassImplCategory(Registry& registry, const GUID& clsid, const GUID& catid) {
  return Change(registry, [&](RegistryTree& tree) {
    tree.CreateKey(ImplementedCategoryKey(clsid, catid));
    return true;
  });
}

}  // namespace quor::platform
