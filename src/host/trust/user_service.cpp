#include "host/trust/user_service.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/out_param.h"
#include "platform/os/owner_files.h"

namespace quor::host::trust {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnitName = "quorapp-agent.service";
constexpr auto kSystemctlTimeout = std::chrono::seconds(30);

struct Places {
  fs::path unit;
  fs::path wantsLink;  // what `systemctl --user enable` makes
  fs::path autostart;
};

std::optional<Places> FindPlaces(std::string* message) {
  fs::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && fs::path(x).is_absolute()) {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
    config = fs::path(home) / ".config";
  } else {
    platform::SetIfWanted(message, "neither XDG_CONFIG_HOME nor HOME names a folder");
    return std::nullopt;
  }
  fs::path units = config / "systemd" / "user";
  return Places{units / kUnitName, units / "default.target.wants" / kUnitName,
                config / "autostart" / "quorapp-agent.desktop"};
}

// A systemd user manager runs for this session (it keeps its folder in the runtime folder)
// and systemctl is there to tell it: the path of systemctl, else empty.
std::string SessionSystemctl() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !fs::path(runtime).is_absolute()) return {};
  struct stat st {};
  if (stat((fs::path(runtime) / "systemd").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return platform::FindProgram("systemctl");
}

bool Systemctl(const std::string& systemctl, std::vector<std::string> args, std::string* message) {
  args.insert(args.begin(), {systemctl, "--user"});
  std::string output, error;
  auto status = platform::RunProgram(args, kSystemctlTimeout, &output, &error);
  if (status && *status == 0) return true;
  std::string command = "systemctl";
  for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  platform::SetIfWanted(message, command + " failed: " + (status ? output : error));
  return false;
}

// systemd refuses an executable path with quotes, backslashes or control characters, and
// neither file could name one that is not absolute.
bool UsableProgram(const std::string& program, std::string* message) {
  if (!fs::path(program).is_absolute()) {
    platform::SetIfWanted(message, "the program must be given by its absolute path");
    return false;
  }
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') {
      platform::SetIfWanted(
          message, "systemd cannot start a program whose path holds quotes, backslashes or control characters");
      return false;
    }
  }
  return true;
}

// The CMake cache of the build tree `program` lies in, else empty.
fs::path BuildTreeCache(const fs::path& program) {
  std::error_code ec;
  for (fs::path folder = program.parent_path();; folder = folder.parent_path()) {
    if (fs::exists(folder / "CMakeCache.txt", ec)) return folder / "CMakeCache.txt";
    if (folder == folder.parent_path()) return {};
  }
}

// ExecStart's first word: quoted for the spaces; "%" starts a specifier. The executable
// path is not searched for "$" variables.
std::string UnitQuoted(const std::string& program) {
  std::string out = "\"";
  for (char c : program) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out + "\"";
}

// An Exec argument in double quotes, where ` and $ take a backslash, which the key's string
// value escapes once more; "%" starts a field code. (Quotes and backslashes, which would also
// need escaping, never reach here: UsableProgram refuses them.)
std::string DesktopQuoted(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    if (c == '`' || c == '$') out += "\\\\";
    out += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return out + "\"";
}

bool WriteText(const fs::path& path, const std::string& text, std::string* message) {
  if (!platform::MakeOwnerFolder(path.parent_path(), message)) return false;
  return platform::WriteOwnerFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, message);
}

// Removes `path` (a file or a link, never followed) and notes it in *removed.
bool RemoveIfThere(const fs::path& path, std::vector<std::string>* removed, std::string* message) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) && !fs::exists(fs::symlink_status(path, ec))) return true;
  if (!fs::remove(path, ec) && ec) {
    platform::SetIfWanted(message, "cannot remove " + path.string() + ": " + ec.message());
    return false;
  }
  removed->push_back(path.string());
  return true;
}

}  // namespace

bool InstallUserService(const std::string& program, bool fromBuildTree, std::string* message) {
  if (!UsableProgram(program, message)) return false;
  if (fs::path cache = BuildTreeCache(program); !cache.empty() && !fromBuildTree) {
    platform::SetIfWanted(message, program + " lies in a CMake build tree (" + cache.string() +
                                       "): moving or deleting that folder would break the agent's start at "
                                       "login. Install it with cmake --install or the package, or give "
                                       "--from-build-tree to use this build all the same");
    return false;
  }
  auto places = FindPlaces(message);
  if (!places) return false;
  std::string unit =
      "[Unit]\n"
      "Description=QuorApp browser agent: web pages on this computer use your certificates through it\n"
      "\n"
      "[Service]\n"
      "ExecStart=" +
      UnitQuoted(program) +
      " agent\n"
      "Restart=on-failure\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  if (!WriteText(places->unit, unit, message)) return false;

  if (std::string systemctl = SessionSystemctl(); !systemctl.empty()) {
    if (!Systemctl(systemctl, {"daemon-reload"}, message) || !Systemctl(systemctl, {"enable", kUnitName}, message))
      return false;
    // An entry from an install without a session would start a second agent.
    std::vector<std::string> removed;
    if (!RemoveIfThere(places->autostart, &removed, message)) return false;
    std::string done = "wrote " + places->unit.string() + " and enabled it (systemctl --user enable " + kUnitName +
                       "); it starts with your next session, or now with: systemctl --user start quorapp-agent";
    if (!removed.empty()) done += "; removed the autostart entry " + removed[0];
    platform::SetIfWanted(message, std::move(done));
    return true;
  }

  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=QuorApp agent\n"
      "Comment=Lets web pages on this computer use your certificates through QuorApp\n"
      "Exec=" +
      DesktopQuoted(program) +
      " agent\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (!WriteText(places->autostart, entry, message)) return false;
  platform::SetIfWanted(message, "wrote " + places->unit.string() +
                                     " (not enabled: there is no systemd user session) and the autostart entry " +
                                     places->autostart.string() + "; the agent starts at your next desktop login");
  return true;
}

bool UninstallUserService(std::string* message) {
  auto places = FindPlaces(message);
  if (!places) return false;
  std::string systemctl = SessionSystemctl();
  std::error_code ec;
  bool unitThere = fs::exists(places->unit, ec);
  if (unitThere && !systemctl.empty() && !Systemctl(systemctl, {"disable", "--now", kUnitName}, message)) return false;
  std::vector<std::string> removed;
  for (const auto& path : {places->wantsLink, places->unit, places->autostart})
    if (!RemoveIfThere(path, &removed, message)) return false;
  if (unitThere && !systemctl.empty() && !Systemctl(systemctl, {"daemon-reload"}, message)) return false;
  std::string done = removed.empty() ? "nothing was installed" : "removed";
  for (std::size_t i = 0; i < removed.size(); ++i) done += (i ? ", " : " ") + removed[i];
  platform::SetIfWanted(message, std::move(done));
  return true;
}

}  // namespace quor::host::trust
