#include "platform/config/settings.h"

#include <openssl/crypto.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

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

const char* const kKnownKeys[] = {"CodePage",
                                  "LogFolder",
                                  "TimeStampServiceUrl",
                                  "TimeStampServiceNamespace",
                                  "TimeStampServiceTimeout",
                                  "TimeStampServiceCAFile",
                                  "TimeStampServiceTSACertFile",
                                  "TimeProbeRequest",
                                  "EnvelopeKey",
                                  "SecretSharingScheme",
                                  "AgentPort",
                                  "AllowedOrigins",
                                  "PinEntryProgram",
                                  "UseP11KitModules",
                                  "Pkcs11Modules",
                                  "CertViewerProgram",
                                  "PageFileFolder",
                                  "FileChooserProgram"};

std::string KnownKeysText() {
  std::string text;
  for (const char* k : kKnownKeys) text += (text.empty() ? "" : ", ") + std::string(k);
  return text;
}

// A TOML array of texts into *out; the error text, or empty.
std::string ReadTextList(const toml::node& node, const std::string& key, const std::filesystem::path& source,
                         std::vector<std::string>* out) {
  const toml::array* list = node.as_array();
  if (!list) return Where(source, node.source()) + ": " + key + " must be a list of texts";
  for (const toml::node& item : *list) {
    if (!item.is_string()) return Where(source, item.source()) + ": " + key + " must hold only texts";
    out->push_back(*item.value<std::string>());
  }
  return "";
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

void Install(Settings s) {
  auto next = std::make_shared<const Settings>(std::move(s));
  std::lock_guard lock(g_settingsLock);
  // The snapshot replaced goes with `next` after the lock is let go: when it was the last
  // one, wiping its envelope key need not hold up other threads.
  g_settings.swap(next);
}

}  // namespace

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
    bool known = false;
    for (const char* k : kKnownKeys) known = known || key.str() == k;
    if (!known)
      return {std::nullopt, Where(source, node.source()) + ": unknown setting \"" + std::string(key.str()) +
                                "\" (known: " + KnownKeysText() + ")"};
    if (key == "AgentPort") {
      // Exactly an integer: toml++ would convert a float, with an out-of-range cast for a
      // large one.
      std::optional<std::int64_t> port = node.value_exact<std::int64_t>();
      if (!port || *port < 1 || *port > 65535)
        return {std::nullopt, Where(source, node.source()) + ": AgentPort must be a whole number from 1 to 65535"};
      s.AgentPort = static_cast<std::uint16_t>(*port);
      continue;
    }
    if (key == "TimeStampServiceTimeout") {
      std::optional<std::int64_t> seconds = node.value_exact<std::int64_t>();
      if (!seconds || *seconds < 1 || *seconds > 3600)
        return {std::nullopt, Where(source, node.source()) +
                                  ": TimeStampServiceTimeout must be a whole number of seconds from 1 to 3600"};
      s.TimeStampServiceTimeout = static_cast<std::uint32_t>(*seconds);
      continue;
    }
    if (key == "AllowedOrigins" || key == "Pkcs11Modules") {
      auto* list = key == "AllowedOrigins" ? &s.AllowedOrigins : &s.Pkcs11Modules;
      if (std::string problem = ReadTextList(node, std::string(key.str()), source, list); !problem.empty())
        return {std::nullopt, problem};
      if (key == "Pkcs11Modules")
        for (const auto& path : s.Pkcs11Modules)
          if (path.empty() || path[0] != '/')
            return {std::nullopt, Where(source, node.source()) +
                                      ": Pkcs11Modules must name module files by "
                                      "absolute path, not \"" +
                                      path + "\""};
      continue;
    }
    if (key == "UseP11KitModules") {
      if (!node.is_boolean())
        return {std::nullopt, Where(source, node.source()) + ": UseP11KitModules must be true or false"};
      s.UseP11KitModules = *node.value<bool>();
      continue;
    }
    if (!node.is_string())
      return {std::nullopt,
              Where(source, node.source()) + ": setting \"" + std::string(key.str()) + "\" must be a string"};
    std::string value = *node.value<std::string>();
    if (key == "CodePage") {
      if (std::string problem = NarrowCodePageProblem(value); !problem.empty())
        return {std::nullopt, Where(source, node.source()) + ": CodePage \"" + value + "\" " + problem};
      s.CodePage = value;
    } else if (key == "LogFolder") {
      // An empty path would put the log in whatever folder the process runs in.
      if (value.empty())
        return {std::nullopt, Where(source, node.source()) +
                                  ": LogFolder is empty: name a folder, or leave the setting out for the default"};
      s.LogFolder = value;
    } else if (key == "TimeStampServiceUrl") {
      s.TimeStampServiceUrl = value;
    } else if (key == "TimeStampServiceNamespace") {
      s.TimeStampServiceNamespace = value;
    } else if (key == "TimeProbeRequest") {
      s.TimeProbeRequest = value;
    } else if (key == "TimeStampServiceCAFile" || key == "TimeStampServiceTSACertFile" || key == "CertViewerProgram" ||
               key == "PageFileFolder" || key == "FileChooserProgram") {
      // A relative name would depend on the folder the host happens to run in.
      if (!value.empty() && value[0] != '/')
        return {std::nullopt, Where(source, node.source()) + ": " + std::string(key.str()) +
                                  " must be an absolute path, not \"" + value + "\""};
      (key == "TimeStampServiceCAFile"        ? s.TimeStampServiceCAFile
       : key == "TimeStampServiceTSACertFile" ? s.TimeStampServiceTSACertFile
       : key == "CertViewerProgram"           ? s.CertViewerProgram
       : key == "PageFileFolder"              ? s.PageFileFolder
                                              : s.FileChooserProgram) = value;
    } else if (key == "EnvelopeKey") {
      s.EnvelopeKey = SecretString(std::move(value));
    } else if (key == "PinEntryProgram") {
      if (value.empty())
        return {std::nullopt,
                Where(source, node.source()) +
                    ": PinEntryProgram is empty: name a program, or leave the setting out for the default"};
      s.PinEntryProgram = value;
    } else if (key == "SecretSharingScheme") {
      if (value != "compatible" && value != "modular")
        return {std::nullopt, Where(source, node.source()) + ": SecretSharingScheme \"" + value +
                                  "\" must be \"compatible\" or \"modular\""};
      s.SecretSharingScheme = value;
    }
  }
  return {std::move(s), {}};
}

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

std::shared_ptr<const Settings> CurrentSettings() {
  if (t_pinned) return t_pinned;
  std::lock_guard lock(g_settingsLock);
  // Read under the lock, so that threads asking first at the same time read the file once.
  if (!g_settings) {
    SettingsResult r = ReadSettings();
    if (!r.settings) throw std::runtime_error(r.error);
    g_settings = std::make_shared<const Settings>(std::move(*r.settings));
  }
  return g_settings;
}

void OverrideSettings(Settings s) { Install(std::move(s)); }

}  // namespace quor::platform
