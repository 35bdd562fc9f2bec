#pragma once
// What an in-process server writes to the registry and removes from it: its type library,
// its classes with their ProgIDs, and the component categories its classes implement.
// Every service answers with a result code only; a registry that cannot be read or written
// gives REGDB_E_READREGDB or REGDB_E_WRITEREGDB (the registry itself says why when read).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/automation/com.h"
#include "platform/automation/typeinfo.h"
#include "platform/config/registry.h"

namespace quor::platform {

// The standard categories a container checks before it lets a page script or initialise a
// control without asking the person.
inline constexpr GUID CATID_SafeForScripting = {
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
inline constexpr GUID CATID_SafeForInitializing = {
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

// The longest category description the category manager keeps, in UTF-16 code units.
inline constexpr std::size_t kMaxCategoryDescription = 127;

// The file-system path of the module (shared library) that holds `address`, made absolute
// and free of links; nullopt when no loaded module holds it.
std::optional<std::string> ModulePathOf(const void* address);

// TypeLib\{LIBID}\<version>: the help string, the module that holds the library under the
// language-neutral locale (\0\linux), FLAGS and HELPDIR (the module's folder).
HRESULT RegisterTypeLib(Registry& registry, const TypeLibDesc& lib, const std::string& modulePath);
// Removes one locale of one version, then the version and the library when nothing is left
// under them. TYPE_E_LIBNOTREGISTERED, writing nothing, when that locale is not registered.
HRESULT UnRegisterTypeLib(Registry& registry, const GUID& libid, std::uint16_t major, std::uint16_t minor,
                          std::uint32_t lcid);

// What makes a class a control: its registry entries beyond those of every class.
struct ControlClassTraits {
  std::uint32_t miscStatus = 0;
  int toolboxBitmap = 1;
  GUID typeLib{};
  std::string typeLibVersion;
};

struct ClassRegistration {
  GUID clsid{};
  std::string progId;
  std::string typeName;
  std::string modulePath;
  std::optional<ControlClassTraits> control;
};

// CLSID\{..} with its type name, ProgID, InprocServer32 (apartment threading) and, for a
// control, MiscStatus, ToolboxBitmap32, TypeLib, Version and Control; the ProgID key with its
// type name and CLSID. Written in one change.
HRESULT RegisterServerClass(Registry& registry, const ClassRegistration& reg);
// Removes the class key tree and the ProgID's, in one change. Nothing there is no failure.
HRESULT UnregisterServerClass(Registry& registry, const GUID& clsid, const std::string& progId);

// The category manager. Component Categories\{CATID} gets the description (UTF-8) as the
// value named by the locale in hexadecimal ("409"), cut to 127 UTF-16 code units; a cut
// that would split a surrogate pair is made before the pair.
HRESULT CreateComponentCategory(Registry& registry, const GUID& catid, std::uint32_t lcid,
                                const std::string& description);
// CLSID\{..}\Implemented Categories\{CATID}.
HRESULT RegisterClassImplCategory(Registry& registry, const GUID& clsid, const GUID& catid);

// The description as the category manager stores it.
std::string CutCategoryDescription(const std::string& utf8);

// Registry paths the services write, for the loaders and tests that read them.
std::string ClassKey(const GUID& clsid);
std::string ImplementedCategoryKey(const GUID& clsid, const GUID& catid);
std::string TypeLibKey(const GUID& libid);

}  // namespace quor::platform
