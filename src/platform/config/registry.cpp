#include "platform/config/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/os/file_handle.h"
#include "platform/os/out_param.h"
#include "platform/os/owner_files.h"
#include "platform/os/trusted_file.h"

namespace quor::platform {
namespace {

using nlohmann::json;

// Far more than every server of a desktop would write; a bound so a wrong file cannot eat memory.
constexpr std::size_t kMaxRegistryFile = 16 * 1024 * 1024;
constexpr const char* kFormatName = "QuorApp registry";
constexpr int kFormatVersion = 1;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The part of `key` below `parent`, or nullopt when `key` is not below it.
std::optional<std::string_view> Below(std::string_view key, std::string_view parent) {
  if (key.size() <= parent.size() + 1 || key[parent.size()] != '\\' ||
      !EqualsIgnoringCase(key.substr(0, parent.size()), parent))
    return std::nullopt;
  return key.substr(parent.size() + 1);
}

std::string Describe(const std::string& what, const std::filesystem::path& path, int error) {
  return "the registry " + path.string() + " " + what + ": " + std::strerror(error);
}

std::filesystem::path AbsoluteEnvPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return {};
  return v;
}

std::atomic<RegistryScope> g_registrations{RegistryScope::User};

// The user's registry is private; the machine's is for every user to read.
mode_t FolderMode(RegistryScope scope) { return scope == RegistryScope::Machine ? 0755 : 0700; }
mode_t FileMode(RegistryScope scope) { return scope == RegistryScope::Machine ? 0644 : 0600; }

// The folder, open, when it can be trusted; `create` makes it (and what is missing above
// it) first. An invalid handle with *error empty when it does not exist.
UniqueFd OpenFolder(const std::filesystem::path& folder, bool create, std::string* error,
                    const std::filesystem::path& file, RegistryScope scope) {
  const mode_t mode = FolderMode(scope);
  if (create) {
    std::filesystem::path current;
    for (const auto& part : folder) {
      current /= part;
      if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
        SetIfWanted(error, Describe("cannot be stored: no folder " + current.string(), file, errno));
        return {};
      }
    }
  }
  // Someone else's folder, or one others may write, could hold a registry that points us at
  // someone else's module.
  std::string why;
  UniqueFd fd =
      OpenTrustedFolder(folder, &why, scope == RegistryScope::Machine ? Owners::RootOnly : Owners::UserOrRoot);
  if (!fd.Valid()) {
    if (!why.empty())
      SetIfWanted(error, "the registry " + file.string() + " is refused: " + why);
    else if (create)
      SetIfWanted(error, Describe("cannot be opened: folder " + folder.string(), file, ENOENT));
    return {};
  }
  // A folder of ours with other bits (a umask, a hand-made folder) is set rather than
  // refused: only we could change it, and from now on only the right people can read it.
  struct stat st {};
  if (create && (::fstat(fd.Get(), &st) != 0 || ((st.st_mode & 07777) != mode && ::fchmod(fd.Get(), mode) != 0))) {
    SetIfWanted(error,
                Describe("cannot be stored: folder " + folder.string() + " cannot be made private", file, errno));
    return {};
  }
  return fd;
}

// Reads the registry file in the open folder; a missing file is an empty registry.
std::optional<RegistryTree> ReadAt(int folder, const std::filesystem::path& file, Owners owners, std::string* error) {
  struct stat st {};
  std::string why;
  UniqueFd fd = OpenTrustedFileAt(folder, file.filename().string(), &st, &why, owners);
  if (!fd.Valid()) {
    if (why.empty()) return RegistryTree();
    SetIfWanted(error, "the registry " + file.string() + " is refused: " + why);
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRegistryFile) {
    SetIfWanted(error,
                "the registry " + file.string() + " is larger than " + std::to_string(kMaxRegistryFile) + " bytes");
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (!ReadExactly(fd.Get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size())) {
    SetIfWanted(error, Describe("cannot be read", file, errno ? errno : EIO));
    return std::nullopt;
  }
  std::optional<RegistryTree> tree = RegistryFromText(text, &why);
  if (!tree) SetIfWanted(error, "the registry " + file.string() + " is damaged (" + why + "); repair or remove it");
  return tree;
}

bool WriteAt(int folder, const std::filesystem::path& file, const std::string& text, RegistryScope scope,
             std::string* error) {
  ReplaceFailure failure;
  if (ReplaceFileAt(folder, file.filename(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                    &failure, FileMode(scope)))
    return true;
  SetIfWanted(error, Describe("cannot be written", file, failure.cause));
  return false;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

void RegistryTree::CreateKey(std::string_view key) {
  for (std::size_t at = key.find('\\'); at != std::string_view::npos; at = key.find('\\', at + 1))
    m_keys.try_emplace(std::string(key.substr(0, at)));
  m_keys.try_emplace(std::string(key));
}

void RegistryTree::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  CreateKey(key);
  Values& values = m_keys.find(key)->second;
  if (auto it = values.find(name); it != values.end())
    it->second = value;
  else
    values.emplace(std::string(name), std::string(value));
}

const std::string* RegistryTree::GetValue(std::string_view key, std::string_view name) const {
  auto k = m_keys.find(key);
  if (k == m_keys.end()) return nullptr;
  auto v = k->second.find(name);
  return v == k->second.end() ? nullptr : &v->second;
}

bool RegistryTree::KeyExists(std::string_view key) const { return m_keys.find(key) != m_keys.end(); }

bool RegistryTree::DeleteKeyTree(std::string_view key) {
  auto self = m_keys.find(key);
  if (self == m_keys.end()) return false;
  const std::string name = self->first;
  m_keys.erase(self);
  std::erase_if(m_keys, [&](const auto& entry) { return Below(entry.first, name).has_value(); });
  return true;
}

std::vector<std::string> RegistryTree::Subkeys(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [name, values] : m_keys)
    if (auto rest = Below(name, key); rest && rest->find('\\') == std::string_view::npos) out.emplace_back(*rest);
  return out;
}

std::string RegistryToText(const RegistryTree& tree) {
  json keys = json::object();
  for (const auto& [name, values] : tree.Keys()) {
    json v = json::object();
    for (const auto& [valueName, value] : values) v[valueName] = value;
    keys[name] = std::move(v);
  }
  json doc = {{kFormatName, kFormatVersion}, {"keys", std::move(keys)}};
  // A path that is no UTF-8 would otherwise stop the whole write.
  return doc.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

std::optional<RegistryTree> RegistryFromText(std::string_view text, std::string* why) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    SetIfWanted(why, e.what());
    return std::nullopt;
  }
  auto format = doc.is_object() ? doc.find(kFormatName) : doc.end();
  if (!doc.is_object() || format == doc.end() || *format != kFormatVersion) {
    SetIfWanted(why, std::string("not a registry of version ") + std::to_string(kFormatVersion));
    return std::nullopt;
  }
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_object()) {
    SetIfWanted(why, "no \"keys\" object");
    return std::nullopt;
  }
  RegistryTree tree;
  for (const auto& [name, values] : keys->items()) {
    if (name.empty() || !values.is_object()) {
      SetIfWanted(why, "key \"" + name + "\" is not an object of values");
      return std::nullopt;
    }
    tree.CreateKey(name);
    for (const auto& [valueName, value] : values.items()) {
      if (!value.is_string()) {
        SetIfWanted(why, "value \"" + valueName + "\" of key \"" + name + "\" is not text");
        return std::nullopt;
      }
      tree.SetValue(name, valueName, value.get_ref<const std::string&>());
    }
  }
  return tree;
}

std::filesystem::path DefaultRegistryFile() {
  std::filesystem::path config = AbsoluteEnvPath("XDG_CONFIG_HOME");
  if (config.empty()) {
    std::filesystem::path home = AbsoluteEnvPath("HOME");
    config = (home.empty() ? std::filesystem::path("/") : home) / ".config";
  }
  return config / "quorapp" / "registry.json";
}

std::filesystem::path MachineRegistryFile() {
  std::filesystem::path file = AbsoluteEnvPath("QUORAPP_MACHINE_REGISTRY");
  return file.empty() ? std::filesystem::path("/var/lib/quorapp/registry.json") : file;
}

Registry::Registry(std::filesystem::path file, RegistryScope scope) : m_file(std::move(file)), m_scope(scope) {}

std::optional<RegistryTree> Registry::Read(std::string* error) const {
  std::string ignored;
  std::string& why = WantedOr(error, ignored);
  why.clear();
  UniqueFd folder = OpenFolder(m_file.parent_path(), false, &why, m_file, m_scope);
  if (!folder.Valid()) {
    if (why.empty()) return RegistryTree();  // no folder yet: nothing registered
    return std::nullopt;
  }
  return ReadAt(folder.Get(), m_file, TrustedOwners(), &why);
}

bool Registry::Edit(const std::function<bool(RegistryTree&)>& edit, std::string* error) {
  std::string ignored;
  std::string& why = WantedOr(error, ignored);
  UniqueFd folder = OpenFolder(m_file.parent_path(), true, &why, m_file, m_scope);
  if (!folder.Valid()) return false;
  FolderLock lock(folder.Get(), m_file.filename().string() + ".lock");
  if (!lock.Held()) {
    why = Describe("cannot be locked", m_file, lock.Cause());
    return false;
  }
  std::optional<RegistryTree> tree = ReadAt(folder.Get(), m_file, TrustedOwners(), &why);
  if (!tree) return false;
  if (!edit(*tree)) return true;
  return WriteAt(folder.Get(), m_file, RegistryToText(*tree), m_scope, &why);
}

bool Registry::SetValue(std::string_view key, std::string_view name, std::string_view value, std::string* error) {
  return Edit(
      [&](RegistryTree& tree) {
        tree.SetValue(key, name, value);
        return true;
      },
      error);
}

std::optional<std::string> Registry::GetValue(std::string_view key, std::string_view name, std::string* error) const {
  std::string why;
  std::optional<RegistryTree> tree = Read(&why);
  SetIfWanted(error, why);
  if (!tree) return std::nullopt;
  const std::string* value = tree->GetValue(key, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<bool> Registry::KeyExists(std::string_view key, std::string* error) const {
  std::optional<RegistryTree> tree = Read(error);
  if (!tree) return std::nullopt;
  return tree->KeyExists(key);
}

bool Registry::DeleteKeyTree(std::string_view key, std::string* error) {
  std::string why;
  // Nothing to delete: the registry is not even locked, so nothing is written.
  std::optional<RegistryTree> current = Read(&why);
  SetIfWanted(error, why);
  if (!current || !current->KeyExists(key)) return false;
  bool deleted = false;
  bool ok = Edit(
      [&](RegistryTree& tree) {
        deleted = tree.DeleteKeyTree(key);
        return deleted;
      },
      error);
  return ok && deleted;
}

std::optional<std::vector<std::string>> Registry::Subkeys(std::string_view key, std::string* error) const {
  std::optional<RegistryTree> tree = Read(error);
  if (!tree) return std::nullopt;
  return tree->Subkeys(key);
}

Registry MachineRegistry() { return Registry(MachineRegistryFile(), RegistryScope::Machine); }

void DirectRegistrations(RegistryScope scope) { g_registrations = scope; }

Registry RegistrationTarget() { return g_registrations == RegistryScope::Machine ? MachineRegistry() : Registry(); }

}  // namespace quor::platform
