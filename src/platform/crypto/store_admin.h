#pragma once
// Managing the personal store: what `quorapp store` does, checked so that a refused
// request leaves the store and the containers as they were.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/handles/ossl.h"

namespace quor::platform::crypto {

struct AddedCertificate {
  std::string certId;
  std::optional<std::u16string> container;  // absent: added without key information
  std::uint32_t keySpec = 0;
};

// Adds `cert` to the store:
// - with `key`: the key goes into slot `keySpec` of `container` (a new container when
//   absent) and must match the certificate; a slot holding a different key refuses it, one
//   holding the same key (a renewal) accepts the certificate;
// - without `key` but with `container`: linked to the key already in that slot, which
//   must match;
// - with neither: no key information.
// A certificate already in the store is refused.
std::optional<AddedCertificate> AddToStore(X509* cert, EVP_PKEY* key, const std::optional<std::u16string>& container,
                                           std::uint32_t keySpec, std::string* error);

// A fresh container name in the platform's style, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
// nullopt when the random generator fails.
std::optional<std::u16string> NewContainerName();
inline constexpr char kNoContainerName[] = "no random bytes for a new container name";

}  // namespace quor::platform::crypto
