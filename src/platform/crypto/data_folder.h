#pragma once
// The folders of the software provider and the personal store, under the data folder.
#include <filesystem>
#include <memory>
#include <optional>

namespace quor::platform {
struct Settings;
}

namespace quor::platform::crypto {

// $QUORAPP_HOME (the DataFolder setting); nullopt when the settings cannot be read.
std::optional<std::filesystem::path> DataFolder();
// The settings it comes from, for a caller that only looks at the folder and need not copy
// it; null where DataFolder gives nullopt.
std::shared_ptr<const Settings> DataFolderSettings();

}  // namespace quor::platform::crypto
