#pragma once
// The folders of the software provider and the personal store, under the data folder.
#include <filesystem>
#include <optional>

namespace quor::platform::crypto {

// $QUORAPP_HOME (the DataFolder setting); nullopt when the settings cannot be read.
std::optional<std::filesystem::path> DataFolder();

}  // namespace quor::platform::crypto
