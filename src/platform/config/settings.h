#pragma once
// The component's settings: one TOML file, $QUORAPP_CONFIG or
// $XDG_CONFIG_HOME/quorapp/quorapp.toml; a missing file means every default.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/secret_string.h"

namespace quor::platform {

// One table in settings.cpp gives each setting of the file its name, its member here, its
// check and its default.
struct Settings {
  // Every setting at its default from that table; the members below hold none of their own.
  Settings();

  // Where the values came from; empty when no file was found.
  std::filesystem::path ConfigFile;
  // $QUORAPP_HOME, else $XDG_DATA_HOME/quorapp.
  std::filesystem::path DataFolder;

  std::string CodePage;
  // The diagnostic log is written only while this folder exists.
  std::filesystem::path LogFolder;

  // The time-stamp service: its whole URL (one without a path gets the service's default
  // path) and the namespace of its method, ending with "/".
  std::string TimeStampServiceUrl;
  std::string TimeStampServiceNamespace;
  // How long one exchange with the service may take, in seconds, so that a silent service
  // cannot hold the control's thread for ever.
  std::uint32_t TimeStampServiceTimeout{};
  // Trust anchors for an HTTPS service instead of the system's (PEM file); empty: the system's.
  std::string TimeStampServiceCAFile;
  // The service's signing certificate (PEM or DER), or the one that issued it: a token whose
  // signer is either counts as the service's word even when it came over plain HTTP.
  std::string TimeStampServiceTSACertFile;
  // The request whose token tells the service's time: by default the one for the SHA-1
  // digest of the empty message.
  std::string TimeProbeRequest;
  // Never printed, logged or returned.
  std::optional<SecretString> EnvelopeKey;

  // "compatible" (the shares recoverers already in use read) or "modular" (fewer than D
  // shares reveal nothing).
  std::string SecretSharingScheme;

  // The browser agent: its loopback port, the page origins it serves without asking
  // (exact texts such as "https://portal.example.com"), and the program that asks the
  // person about any other origin (it speaks the pinentry protocol).
  std::uint16_t AgentPort{};
  // Seconds an agent that systemd started for a page's connection waits, with nothing to
  // serve, before it exits; 0: it never does.
  std::uint32_t AgentIdleExit{};
  std::vector<std::string> AllowedOrigins;
  std::string PinEntryProgram;
  // Which private-key operations a page starts ask the person first, through the pinentry
  // program: "never", "software" (keys of the software store) or "always".
  std::string ConfirmKeyUse;

  // PKCS#11 modules for USB keys and smart cards: those registered with p11-kit (unless
  // UseP11KitModules is false) and these module files.
  bool UseP11KitModules{};
  std::vector<std::string> Pkcs11Modules;

  // The program that shows a certificate file; empty: the desktop's handler (xdg-open).
  std::string CertViewerProgram;

  // The folder whose files a page of the agent may name (besides those the person picks for
  // it); empty: QuorApp in the user's documents folder.
  std::string PageFileFolder;
  // The file chooser the agent shows for a page, called as zenity is (--file-selection,
  // --save, --title TEXT) and printing the chosen path; empty: zenity, else kdialog.
  std::string FileChooserProgram;
};

// Reads the settings the environment points at. A malformed file gives an error text that
// names the file and line; so does anything in its place that is not a regular file of at
// most 64 KiB (a directory, FIFO or device).
struct SettingsResult {
  std::optional<Settings> settings;
  std::string error;
};
SettingsResult ReadSettings();
// The file ReadSettings reads: $QUORAPP_CONFIG, else $XDG_CONFIG_HOME/quorapp/quorapp.toml.
std::filesystem::path SettingsFilePath();

// Parses settings text; `source` names the file in errors.
SettingsResult ParseSettings(const std::string& text, const std::filesystem::path& source);
// The names a settings file may use, in the order the error for an unknown one lists them.
std::vector<std::string_view> SettingNames();

// The process's settings, read once on first use. Throws std::runtime_error with the
// error text when the file is malformed; hosts call LoadSettings first to report it.
// The snapshot never changes: LoadSettings and OverrideSettings put a new one in place, and
// a thread holding the old one keeps it, whole and alive, until it lets go. Hold it for as
// long as anything taken from it is in use. A thread also keeps the snapshot it read last
// until it next asks (or ends), so that asking again costs no lock while nothing changed.
std::shared_ptr<const Settings> CurrentSettings();
// While it lives, CurrentSettings on this thread gives `snapshot`, whatever is loaded
// meanwhile: a worker that pins the settings it started with reads one set of them from its
// start to its end. Pins nest; each gives back what the thread read before it.
class SettingsPin {
 public:
  explicit SettingsPin(std::shared_ptr<const Settings> snapshot);
  ~SettingsPin();
  SettingsPin(const SettingsPin&) = delete;
  SettingsPin& operator=(const SettingsPin&) = delete;

 private:
  std::shared_ptr<const Settings> m_previous;
};
// Reads the settings now (replacing any read before); returns the error text or empty.
std::string LoadSettings();
// For tests: use these settings from now on.
void OverrideSettings(Settings s);

}  // namespace quor::platform
