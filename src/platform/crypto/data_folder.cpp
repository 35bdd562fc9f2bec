#include "platform/crypto/data_folder.h"

#include <exception>

#include "platform/config/settings.h"

namespace quor::platform::crypto {

std::optional<std::filesystem::path> DataFolder() {
  try {
    std::filesystem::path folder = CurrentSettings()->DataFolder;
    if (folder.empty()) return std::nullopt;
    return folder;
  } catch (const std::exception&) {
    // A malformed settings file: the host has reported it; here it only means "no store".
    return std::nullopt;
  }
}

}  // namespace quor::platform::crypto
