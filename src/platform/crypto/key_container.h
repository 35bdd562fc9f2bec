#pragma once
// The software provider's key containers: keys/<container>/ under the data folder, each
// holding at most a signature key and an exchange key as owner-only PKCS#8 files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/handles/ossl.h"

namespace quor::platform::crypto {

// The container's folder. The name is encoded so that no name can leave keys/ or collide
// with another ("..", "/", "%"); nullopt for an empty or over-long name.
std::optional<std::filesystem::path> ContainerFolder(const std::u16string& container);

bool ContainerExists(const std::u16string& container);

class SoftwareKey;

// The key in that slot, or null when the container, the slot or the file is missing or bad.
EvpPkeyPtr LoadContainerKey(const std::u16string& container, std::uint32_t keySpec);
// The same key as shared with the container's other users, and with it the signing
// contexts already set up for it; a replaced or removed key file gives a new key or none.
std::shared_ptr<SoftwareKey> LoadContainerSoftwareKey(const std::u16string& container, std::uint32_t keySpec);

enum class KeySlotResult { Stored, AlreadyThere, Refused };
// Writes the key into an empty slot; a slot that already holds this key is left as it is,
// one that holds a different key refuses it.
KeySlotResult StoreContainerKey(const std::u16string& container, std::uint32_t keySpec, EVP_PKEY* key,
                                std::string* error);

// Removes the key from its slot, and the container when that leaves it empty. Used to
// undo a StoreContainerKey whose certificate could not be added.
void RemoveContainerKey(const std::u16string& container, std::uint32_t keySpec);

}  // namespace quor::platform::crypto
