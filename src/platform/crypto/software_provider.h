#pragma once
// The embedded software provider and its personal store, kept under the data folder
// ($QUORAPP_HOME): key containers in keys/, the store "MY" in store/MY/.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/crypto/cert_store.h"
#include "platform/crypto/provider.h"

namespace quor::platform::crypto {

// The embedded software provider: fixed name, type PROV_RSA_FULL (1). Registered by default.
const std::u16string& SoftwareProviderName();

// Puts a private key into a container slot (AT_SIGNATURE or AT_EXCHANGE), creating the container owner-only.
// Refused (false, reason in *error) when the slot already holds a different key.
// Only RSA keys of 512 to 8192 bits are taken: a larger key's signature would not fit the
// layer's 1024-byte results.
bool ImportKey(const std::u16string& container, std::uint32_t keySpec, EVP_PKEY* key, std::string* error);

// Adds a certificate (DER) to the personal store "MY", with or without key provider information,
// after the certificates already there (store order = order of addition).
// A certificate already in the store keeps its place and takes the new information.
bool AddCertificate(std::span<const std::uint8_t> der, const std::optional<KeyProvInfo>& info, std::string* error);

// The provider object itself, for the registry.
std::shared_ptr<CryptoProvider> NewSoftwareProvider();

}  // namespace quor::platform::crypto
