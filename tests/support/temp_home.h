#pragma once
// A fresh data folder and settings file for one test, removed afterwards; the settings the
// process uses are replaced by those of this folder while it lives.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/settings.h"

namespace quor::test {

class TempHome {
 public:
  explicit TempHome(const std::string& settingsText = "") {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorapp-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
    m_root = pattern;
    std::filesystem::create_directories(m_root / "home");
    setenv("QUORAPP_HOME", (m_root / "home").c_str(), 1);
    setenv("QUORAPP_CONFIG", ConfigFile().c_str(), 1);
    WriteSettings(settingsText);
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

 private:
  std::filesystem::path m_root;
};

}  // namespace quor::test
