#include "platform/config/settings.h"

#include <openssl/crypto.h>
#include <toml++/toml.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/os/file_handle.h"
#include "platform/text/codepage.h"

namespace quor::platform {
namespace {

std::filesystem::path EnvPath(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path XdgFolder(const char* var, const char* fallbackBelowHome) {
  if (auto p = EnvPath(var); !p.empty()) return p;
  if (auto home = EnvPath("HOME"); !home.empty()) return home / fallbackBelowHome;
  return std::filesystem::path(".") / fallbackBelowHome;
}

std::filesystem::path ConfigPath() {
  if (auto p = EnvPath("QUORAPP_CONFIG"); !p.empty()) return p;
  return XdgFolder("XDG_CONFIG_HOME", ".config") / "quorapp" / "quorapp.toml";
}

std::filesystem::path DataFolder() {
  if (auto p = EnvPath("QUORAPP_HOME"); !p.empty()) return p;
  return XdgFolder("XDG_DATA_HOME", ".local/share") / "quorapp";
}

// Far more than any real settings file; a bound so that a wrong path cannot eat memory.
constexpr std::size_t kMaxSettingsFile = 64 * 1024;

std::string Where(const std::filesystem::path& source, const toml::source_region& r) {
  return source.string() + ":" + std::to_string(r.begin.line);
}

// A text's problem, for the error after the file and line; empty when it is taken.
using TextCheck = std::string (*)(std::string_view name, const std::string& value);

std::string CodePageTaken(std::string_view name, const std::string& value) {
  std::string problem = NarrowCodePageProblem(value);
  return problem.empty() ? "" : std::string(name) + " \"" + value + "\" " + problem;
}

// An empty folder would put the log in whatever folder the process runs in.
std::string NamesAFolder(std::string_view name, const std::string& value) {
  return value.empty() ? std::string(name) + " is empty: name a folder, or leave the setting out for the default" : "";
}

std::string NamesAProgram(std::string_view name, const std::string& value) {
  return value.empty() ? std::string(name) + " is empty: name a program, or leave the setting out for the default" : "";
}

// A relative name would depend on the folder the host happens to run in.
std::string AbsoluteIfGiven(std::string_view name, const std::string& value) {
  return !value.empty() && value[0] != '/' ? std::string(name) + " must be an absolute path, not \"" + value + "\""
                                           : "";
}

std::string AbsoluteModuleFile(std::string_view name, const std::string& value) {
  return value.empty() || value[0] != '/'
             ? std::string(name) + " must name module files by absolute path, not \"" + value + "\""
             : "";
}

std::string KnownSharingScheme(std::string_view name, const std::string& value) {
  return value != "compatible" && value != "modular"
             ? std::string(name) + " \"" + value + "\" must be \"compatible\" or \"modular\""
             : "";
}

std::string KnownKeyUseConfirmation(std::string_view name, const std::string& value) {
  return value != "never" && value != "software" && value != "always"
             ? std::string(name) + " \"" + value + "\" must be \"never\", \"software\" or \"always\""
             : "";
}

// The member a setting fills. Its type says how the file gives the value: a text (for a
// text, a path or the secret), a whole number, true or false, or a list of texts.
using Field = std::variant<std::string Settings::*, std::filesystem::path Settings::*,
                           std::optional<SecretString> Settings::*, std::uint16_t Settings::*,
                           std::uint32_t Settings::*, bool Settings::*, std::vector<std::string> Settings::*>;

// The value of a setting the file leaves out; none: the member's own empty value.
using Default = std::variant<std::monostate, const char*, std::int64_t, bool>;

// The values a whole number may take, and what it counts, for its error.
struct Range {
  std::int64_t least = 0;
  std::int64_t most = 0;
  const char* counting = "";
};

struct SettingRow {
  const char* name;
  Field field;
  // For a text, and for each text of a list.
  TextCheck check = nullptr;
  Default fallback = {};
  Range range = {};
};

// In the order the error for an unknown setting lists them.
constexpr SettingRow kSettings[] = {
    {"CodePage", &Settings::CodePage, CodePageTaken, "GBK"},
    // Its default lies in the data folder, which the environment names when the file is read.
    {"LogFolder", &Settings::LogFolder, NamesAFolder},
    {"TimeStampServiceUrl", &Settings::TimeStampServiceUrl},
    {"TimeStampServiceNamespace", &Settings::TimeStampServiceNamespace},
    {"TimeStampServiceTimeout", &Settings::TimeStampServiceTimeout, nullptr, 30, {1, 3600, " of seconds"}},
    {"TimeStampServiceCAFile", &Settings::TimeStampServiceCAFile, AbsoluteIfGiven},
    {"TimeStampServiceTSACertFile", &Settings::TimeStampServiceTSACertFile, AbsoluteIfGiven},
    // The request for the SHA-1 digest of the empty message.
    {"TimeProbeRequest", &Settings::TimeProbeRequest, nullptr,
     "MCkCAQEwITAJBgUrDgMCGgUABBTaOaPuXmtLDTJVv++VYBiQr9gHCQEB/w=="},
    {"EnvelopeKey", &Settings::EnvelopeKey},
    {"SecretSharingScheme", &Settings::SecretSharingScheme, KnownSharingScheme, "compatible"},
    {"AgentPort", &Settings::AgentPort, nullptr, 28199, {1, 65535}},
    {"AgentIdleExit", &Settings::AgentIdleExit, nullptr, 600, {0, 86400, " of seconds"}},
    {"AllowedOrigins", &Settings::AllowedOrigins},
    {"PinEntryProgram", &Settings::PinEntryProgram, NamesAProgram, "pinentry"},
    {"ConfirmKeyUse", &Settings::ConfirmKeyUse, KnownKeyUseConfirmation, "never"},
    {"UseP11KitModules", &Settings::UseP11KitModules, nullptr, true},
    {"Pkcs11Modules", &Settings::Pkcs11Modules, AbsoluteModuleFile},
    {"CertViewerProgram", &Settings::CertViewerProgram, AbsoluteIfGiven},
    {"PageFileFolder", &Settings::PageFileFolder, AbsoluteIfGiven},
    {"FileChooserProgram", &Settings::FileChooserProgram, AbsoluteIfGiven},
};

// A default of the member's kind, a range only for a whole number (one its member holds, around
// its default), and a check only for texts.
constexpr bool RowFitsItsField(const SettingRow& row) {
  const bool noDefault = std::holds_alternative<std::monostate>(row.fallback);
  const bool noRange = row.range.least == 0 && row.range.most == 0;
  return std::visit(
      [&]<typename T>(T Settings::*) {
        if constexpr (std::is_same_v<T, std::string>)
          return noRange && (noDefault || std::holds_alternative<const char*>(row.fallback));
        else if constexpr (std::is_same_v<T, bool>)
          return !row.check && noRange && std::holds_alternative<bool>(row.fallback);
        else if constexpr (std::is_integral_v<T>)
          return !row.check && std::holds_alternative<std::int64_t>(row.fallback) && row.range.least >= 0 &&
                 row.range.least <= std::get<std::int64_t>(row.fallback) &&
                 std::get<std::int64_t>(row.fallback) <= row.range.most &&
                 row.range.most <= std::numeric_limits<T>::max();
        else
          return noRange && noDefault;
      },
      row.field);
}

constexpr bool EveryRowFitsItsField() {
  for (const SettingRow& row : kSettings)
    if (!RowFitsItsField(row)) return false;
  return true;
}
static_assert(EveryRowFitsItsField());

std::string KnownKeysText() {
  std::string text;
  for (const SettingRow& row : kSettings) text += (text.empty() ? "" : ", ") + std::string(row.name);
  return text;
}

const SettingRow* FindSetting(std::string_view name) {
  for (const SettingRow& row : kSettings)
    if (name == row.name) return &row;
  return nullptr;
}

// Reads `node` into the setting's member of `s`; the error text, or empty.
std::string ReadSetting(const SettingRow& row, const toml::node& node, const std::filesystem::path& source,
                        Settings& s) {
  const std::string name = row.name;
  auto refused = [&](const toml::node& at, const std::string& problem) {
    return Where(source, at.source()) + ": " + problem;
  };
  auto readText = [&](auto take) {
    if (!node.is_string()) return refused(node, "setting \"" + name + "\" must be a string");
    std::string value = *node.value<std::string>();
    if (row.check)
      if (std::string problem = row.check(name, value); !problem.empty()) return refused(node, problem);
    take(std::move(value));
    return std::string();
  };
  return std::visit(
      [&]<typename T>(T Settings::*member) {
        T& value = s.*member;
        if constexpr (std::is_same_v<T, std::optional<SecretString>>) {
          return readText([&](std::string&& v) { value = SecretString(std::move(v)); });
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!node.is_boolean()) return refused(node, name + " must be true or false");
          value = *node.value<bool>();
          return std::string();
        } else if constexpr (std::is_integral_v<T>) {
          // Exactly an integer: toml++ would convert a float, with an out-of-range cast for a
          // large one.
          std::optional<std::int64_t> number = node.value_exact<std::int64_t>();
          if (!number || *number < row.range.least || *number > row.range.most)
            return refused(node, name + " must be a whole number" + row.range.counting + " from " +
                                     std::to_string(row.range.least) + " to " + std::to_string(row.range.most));
          value = static_cast<T>(*number);
          return std::string();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          const toml::array* list = node.as_array();
          if (!list) return refused(node, name + " must be a list of texts");
          for (const toml::node& item : *list) {
            if (!item.is_string()) return refused(item, name + " must hold only texts");
            value.push_back(*item.value<std::string>());
          }
          if (row.check)
            for (const std::string& item : value)
              if (std::string problem = row.check(name, item); !problem.empty()) return refused(node, problem);
          return std::string();
        } else {
          return readText([&](std::string&& v) { value = std::move(v); });
        }
      },
      row.field);
}

bool LineStartsWith(const std::string& text, std::size_t line, std::string_view key) {
  std::size_t pos = 0;
  for (std::size_t n = 1; n < line && pos != std::string::npos; ++n) {
    pos = text.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return false;
  pos = text.find_first_not_of(" \t", pos);
  return pos != std::string::npos && text.compare(pos, key.size(), key) == 0;
}

std::mutex g_settingsLock;
// Replaced whole, never changed in place, so a snapshot handed out stays as it was.
std::shared_ptr<const Settings> g_settings;
// Counts the snapshots put in place; changed under the lock, read without it.
std::atomic<std::uint64_t> g_installed{0};

void Install(Settings s) {
  auto next = std::make_shared<const Settings>(std::move(s));
  std::lock_guard lock(g_settingsLock);
  // The snapshot replaced goes with `next` after the lock is let go: when it was the last
  // one, wiping its envelope key need not hold up other threads.
  g_settings.swap(next);
  g_installed.fetch_add(1, std::memory_order_release);
}

}  // namespace

Settings::Settings() {
  for (const SettingRow& row : kSettings)
    std::visit(
        [&]<typename T>(T Settings::*member) {
          // Only these kinds have defaults of their own (checked above).
          if constexpr (std::is_same_v<T, std::string>) {
            if (const char* const* text = std::get_if<const char*>(&row.fallback)) this->*member = *text;
          } else if constexpr (std::is_same_v<T, bool>) {
            this->*member = std::get<bool>(row.fallback);
          } else if constexpr (std::is_integral_v<T>) {
            this->*member = static_cast<T>(std::get<std::int64_t>(row.fallback));
          }
        },
        row.field);
}

std::vector<std::string_view> SettingNames() {
  std::vector<std::string_view> names;
  for (const SettingRow& row : kSettings) names.emplace_back(row.name);
  return names;
}

SettingsResult ParseSettings(const std::string& text, const std::filesystem::path& source) {
  Settings s;
  s.ConfigFile = source;
  s.DataFolder = DataFolder();
  s.LogFolder = s.DataFolder / "qor_log";

  toml::table table;
  try {
    table = toml::parse(text, source.string());
  } catch (const toml::parse_error& e) {
    // The parser's explanation may quote the text it stumbled on; on the secret's line that
    // would show part of the secret.
    if (LineStartsWith(text, e.source().begin.line, "EnvelopeKey"))
      return {std::nullopt, Where(source, e.source()) + ": the value of EnvelopeKey is not a valid TOML string"};
    return {std::nullopt, Where(source, e.source()) + ": " + std::string(e.description())};
  }

  for (auto&& [key, node] : table) {
    const SettingRow* row = FindSetting(key.str());
    if (!row)
      return {std::nullopt, Where(source, node.source()) + ": unknown setting \"" + std::string(key.str()) +
                                "\" (known: " + KnownKeysText() + ")"};
    if (std::string problem = ReadSetting(*row, node, source, s); !problem.empty()) return {std::nullopt, problem};
  }
  return {std::move(s), {}};
}

std::filesystem::path SettingsFilePath() { return ConfigPath(); }

SettingsResult ReadSettings() {
  std::filesystem::path path = ConfigPath();
  FileProblem problem = FileProblem::None;
  auto bytes = ReadRegularFile(path, kMaxSettingsFile, &problem);
  if (!bytes) {
    // Only a file that is not there means every default; anything else in its place is
    // a mistake that must not silently turn into the defaults.
    if (problem != FileProblem::Missing)
      return {std::nullopt, path.string() + ": the settings file " + DescribeFileProblem(problem, kMaxSettingsFile)};
    SettingsResult r = ParseSettings("", path);
    if (r.settings) r.settings->ConfigFile.clear();
    return r;
  }
  // The file may hold the envelope key: neither copy of its text outlives the parse.
  SecretString text(std::string(bytes->begin(), bytes->end()));
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return ParseSettings(text.Reveal(), path);
}

std::string LoadSettings() {
  SettingsResult r = ReadSettings();
  if (!r.settings) return r.error;
  Install(std::move(*r.settings));
  return {};
}

namespace {
thread_local std::shared_ptr<const Settings> t_pinned;
}

SettingsPin::SettingsPin(std::shared_ptr<const Settings> snapshot) : m_previous(std::move(t_pinned)) {
  t_pinned = std::move(snapshot);
}

SettingsPin::~SettingsPin() { t_pinned = std::move(m_previous); }

namespace {
// The snapshot this thread read last, while no other has been put in place since. Its
// handle counts references of this thread's alone: threads asking many times a call take
// no lock and share no counter.
struct LastRead {
  std::uint64_t installed = 0;
  std::shared_ptr<const Settings> own;
};
thread_local LastRead t_lastRead;
}  // namespace

std::shared_ptr<const Settings> CurrentSettings() {
  if (t_pinned) return t_pinned;
  if (t_lastRead.own && t_lastRead.installed == g_installed.load(std::memory_order_acquire)) return t_lastRead.own;
  std::shared_ptr<const Settings> current;
  std::uint64_t installed = 0;
  {
    std::lock_guard lock(g_settingsLock);
    // Read under the lock, so that threads asking first at the same time read the file once.
    if (!g_settings) {
      SettingsResult r = ReadSettings();
      if (!r.settings) throw std::runtime_error(r.error);
      g_settings = std::make_shared<const Settings>(std::move(*r.settings));
    }
    current = g_settings;
    installed = g_installed.load(std::memory_order_relaxed);
  }
  const Settings* const snapshot = current.get();
  t_lastRead.own = std::shared_ptr<const Settings>(snapshot, [keep = std::move(current)](const Settings*) {});
  t_lastRead.installed = installed;
  return t_lastRead.own;
}

void OverrideSettings(Settings s) { Install(std::move(s)); }

}  // namespace quor::platform
