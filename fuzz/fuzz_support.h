#pragma once
// What the fuzz targets share: the input as text, and a data folder and settings file of
// their own so that nothing a target runs reads or writes the person's files.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quor::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh folder for QUORAPP_HOME and QUORAPP_CONFIG under the temporary folder, made once a
// process. No token module of the machine is loaded: a target stays the same from run to run.
// libFuzzer ends the process without running destructors, so nothing here removes the
// folder: scripts/fuzz points TMPDIR at a folder of its own and removes that afterwards.
inline void UseScratchHome() {
  static const bool made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorapp-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "home");
    std::ofstream(root / "quorapp.toml") << "UseP11KitModules = false\n";
    setenv("QUORAPP_HOME", (root / "home").c_str(), 1);
    setenv("QUORAPP_CONFIG", (root / "quorapp.toml").c_str(), 1);
    // The registry of in-process servers lives under the configuration folder.
    std::filesystem::create_directories(root / "config");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // Local times in certificate fields come out the same on every machine.
    setenv("TZ", "UTC", 1);
    return true;
  }();
  (void)made;
}

}  // namespace quor::fuzz
