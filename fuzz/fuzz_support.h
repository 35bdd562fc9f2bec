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

// A fresh folder for QUORAPP_HOME and QUORAPP_CONFIG, removed when the process ends. No
// token module of the machine is loaded: a target stays the same from run to run.
class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorapp-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
    m_root = pattern;
    std::filesystem::create_directories(m_root / "home");
    std::ofstream(m_root / "quorapp.toml") << "UseP11KitModules = false\n";
    setenv("QUORAPP_HOME", (m_root / "home").c_str(), 1);
    setenv("QUORAPP_CONFIG", (m_root / "quorapp.toml").c_str(), 1);
    // Local times in certificate fields come out the same on every machine.
    setenv("TZ", "UTC", 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  // Made on first use, gone at exit.
  static void Ensure() { static ScratchHome home; }

 private:
  std::filesystem::path m_root;
};

}  // namespace quor::fuzz
