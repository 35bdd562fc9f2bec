#pragma once
// The registry of in-process servers: keys named by paths ("CLSID\{...}\InprocServer32"),
// each with named text values and a default value (the empty name). Names of keys and
// values match ignoring ASCII case, as the platform's registry does.
//
// There are two, as the platform has one for the user and one for the machine. The user's is
// one file only its owner may read, $XDG_CONFIG_HOME/quorapp/registry.json (the folder
// 0700). The machine's, /var/lib/quorapp/registry.json, is root's: readable by every user,
// written by root alone, and trusted only while root owns it, its folder and every module it
// names. Hosts look a class up in the user's first, so a user's own registration wins.
//
// Each is replaced whole on every change through a temporary file and a rename, so a crash
// leaves the old registry or the new one. Changes hold an exclusive lock from their read to
// their write, so two registrations at once both land. A file that does not parse is an
// error that names it, never an empty registry.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/trusted_file.h"

namespace quor::platform {

// Orders ASCII letters without regard to case.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The registry's content in memory.
class RegistryTree {
 public:
  using Values = std::map<std::string, std::string, CaseInsensitiveLess>;

  // Creates the key and every missing key above it.
  void CreateKey(std::string_view key);
  // Creates the key as CreateKey does and sets one value ("" names the default value).
  void SetValue(std::string_view key, std::string_view name, std::string_view value);
  // Null when the key or the value is missing.
  const std::string* GetValue(std::string_view key, std::string_view name) const;
  bool KeyExists(std::string_view key) const;
  // Removes the key and every key below it; false when there was no such key.
  bool DeleteKeyTree(std::string_view key);
  // The names of the keys directly below `key`, in order.
  std::vector<std::string> Subkeys(std::string_view key) const;

  bool operator==(const RegistryTree&) const = default;
  const std::map<std::string, Values, CaseInsensitiveLess>& Keys() const { return m_keys; }

 private:
  std::map<std::string, Values, CaseInsensitiveLess> m_keys;
};

// The text form of the file, and its parse; nullopt with the reason in *why.
std::string RegistryToText(const RegistryTree& tree);
std::optional<RegistryTree> RegistryFromText(std::string_view text, std::string* why);

// $XDG_CONFIG_HOME/quorapp/registry.json, $XDG_CONFIG_HOME defaulting to ~/.config.
std::filesystem::path DefaultRegistryFile();
// $QUORAPP_MACHINE_REGISTRY when it names an absolute path, else /var/lib/quorapp/registry.json.
std::filesystem::path MachineRegistryFile();

enum class RegistryScope { User, Machine };

class Registry {
 public:
  explicit Registry(std::filesystem::path file = DefaultRegistryFile(), RegistryScope scope = RegistryScope::User);

  const std::filesystem::path& File() const { return m_file; }
  RegistryScope Scope() const { return m_scope; }
  // Whose files this registry, its folder and the modules it names must be.
  Owners TrustedOwners() const { return m_scope == RegistryScope::Machine ? Owners::RootOnly : Owners::UserOrRoot; }

  // The registry as it is now: empty when the file (or its folder) does not exist yet.
  // Nothing is created. Nullopt with a sentence naming the file when it cannot be read or
  // does not parse.
  std::optional<RegistryTree> Read(std::string* error) const;

  // Read-modify-write under the lock: `edit` changes the tree and returns true for it to be
  // written, false to leave the file as it was. Creates the folder when missing. False with a
  // sentence in *error when the file cannot be read, parsed or written.
  bool Edit(const std::function<bool(RegistryTree&)>& edit, std::string* error);

  // One operation each, for callers that need no more.
  bool SetValue(std::string_view key, std::string_view name, std::string_view value, std::string* error);
  // Nullopt with *error empty when the value is missing, with *error set when the registry
  // cannot be read.
  std::optional<std::string> GetValue(std::string_view key, std::string_view name, std::string* error) const;
  std::optional<bool> KeyExists(std::string_view key, std::string* error) const;
  // False with *error empty when there was no such key (the file is then left alone).
  bool DeleteKeyTree(std::string_view key, std::string* error);
  std::optional<std::vector<std::string>> Subkeys(std::string_view key, std::string* error) const;

 private:
  std::filesystem::path m_file;
  RegistryScope m_scope;
};

// The machine's registry.
Registry MachineRegistry();

// Where a module's own registration writes: the user's registry, unless the host that loads
// the module points registrations at the machine's first (as an installer running as the
// administrator does). Process-wide.
void DirectRegistrations(RegistryScope scope);
Registry RegistrationTarget();

}  // namespace quor::platform
