#include "platform/crypto/data_folder.h"

#include <exception>

#include "platform/config/settings.h"

namespace quor::platform::crypto {

std::shared_ptr<const Settings> DataFolderSettings() {
  try {
    std::shared_ptr<const Settings> settings = CurrentSettings();
    if (settings->DataFolder.empty()) return nullptr;
    return settings;
  } catch (const std::exception&) {
    // A malformed settings file: the host has reported it; here it only means "no store".
    return nullptr;
  }
}

std::optional<std::filesystem::path> DataFolder() {
  std::shared_ptr<const Settings> settings = DataFolderSettings();
  if (!settings) return std::nullopt;
  return settings->DataFolder;
}

}  // namespace quor::platform::crypto
