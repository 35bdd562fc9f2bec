#pragma once
// A fresh data folder, settings file and registries (the user's and the machine's) for one
// test, removed afterwards; the settings the process uses are replaced by those of this
// folder while it lives. The built control module is registered in the fresh user registry,
// as `quorapp register` does, so that hosts can create the control by its ProgID; a test of
// registration itself asks for none.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/config/settings.h"

namespace quor::test {

// The control module of this build: below $QUORAPP_BUILD_DIR (ctest sets it), else below the
// nearest folder above the test program that holds one, for a test run by hand.
inline std::string ControlModule() {
  const std::filesystem::path module = "lib/libquorappctrl.so";
  if (const char* dir = std::getenv("QUORAPP_BUILD_DIR")) return (std::filesystem::path(dir) / module).string();
  std::error_code ec;
  for (auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(); !dir.empty();
       dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / module, ec)) return (dir / module).string();
    if (dir == dir.root_path()) break;
  }
  return module.string();
}

// Calls the module's DllRegisterServer (or another export of that shape) in this process; the
// module stays loaded, as a registration tool's would until it ends. Its result code.
inline std::int32_t CallModuleExport(const char* name) {
  static void* module = dlopen(ControlModule().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error("cannot load the control module " + ControlModule() + ": " + dlerror());
  auto entry = reinterpret_cast<std::int32_t (*)()>(dlsym(module, name));
  if (!entry) throw std::runtime_error(ControlModule() + " has no " + name);
  return entry();
}

class TempHome {
 public:
  enum class Registration { Registered, None };

  explicit TempHome(const std::string& settingsText = "", Registration registration = Registration::Registered) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorapp-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
    m_root = pattern;
    std::filesystem::create_directories(m_root / "home");
    setenv("QUORAPP_HOME", (m_root / "home").c_str(), 1);
    setenv("QUORAPP_CONFIG", ConfigFile().c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    // Not the machine's: a test sees only what it registers itself.
    setenv("QUORAPP_MACHINE_REGISTRY", MachineRegistryFile().c_str(), 1);
    WriteSettings(settingsText);
    if (registration == Registration::Registered && CallModuleExport("DllRegisterServer") != 0)
      throw std::runtime_error("the control module " + ControlModule() + " could not be registered");
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // Rewrites the settings file and makes the process read it again. The tokens of the
  // machine's p11-kit modules stay out of a test unless its settings let them in (at the end,
  // so that the line numbers of the text stay as they are).
  void WriteSettings(const std::string& text) {
    std::ofstream out(ConfigFile(), std::ios::binary | std::ios::trunc);
    out << text;
    if (text.find("UseP11KitModules") == std::string::npos) out << "\nUseP11KitModules = false\n";
    out.close();
    platform::LoadSettings();
  }

  std::filesystem::path Root() const { return m_root; }
  std::filesystem::path Home() const { return m_root / "home"; }
  std::filesystem::path ConfigFile() const { return m_root / "quorapp.toml"; }
  // $XDG_CONFIG_HOME while the folder lives; the registry is quorapp/registry.json in it.
  std::filesystem::path ConfigHome() const { return m_root / "config"; }
  std::filesystem::path RegistryFile() const { return ConfigHome() / "quorapp" / "registry.json"; }
  // The machine's registry while the folder lives (missing until something is registered there).
  std::filesystem::path MachineRegistryFile() const { return m_root / "machine" / "registry.json"; }

 private:
  std::filesystem::path m_root;
};

}  // namespace quor::test
