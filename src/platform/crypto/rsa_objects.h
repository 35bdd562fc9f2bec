#pragma once
// The provider objects every RSA provider can share: a SHA-1 hash, a public key for
// verification and encryption, and a private key held in memory. A token provider
// supplies its own KeyHandle and reuses the other two.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/crypto/provider.h"
#include "platform/handles/ossl.h"

namespace quor::platform::crypto {

// The largest signature or ciphertext the layer gives out (keys up to 8192 bits).
inline constexpr std::size_t kMaxRsaBytes = 1024;

std::unique_ptr<HashObject> NewSha1Hash();
// What CreateHash gives in every provider: SHA-1, or null with NTE_BAD_ALGID.
std::unique_ptr<HashObject> NewHashObject(std::uint32_t algId);
// OpenSSL's random bytes; false with NTE_FAIL.
bool FillRandom(std::span<std::uint8_t> out);

// Null (with LastCryptError set) when the DER is not an RSA SubjectPublicKeyInfo.
std::unique_ptr<PublicKey> ImportRsaPublicKey(std::span<const std::uint8_t> subjectPublicKeyInfoDer);

class SoftwareKey;

// Takes ownership of an RSA private key.
std::unique_ptr<KeyHandle> NewSoftwareKeyHandle(EvpPkeyPtr key);
// Shares a key that outlives the handle (a container's, kept while its file is unchanged),
// so that the contexts set up for it serve every handle made from it.
std::unique_ptr<KeyHandle> NewSoftwareKeyHandle(std::shared_ptr<SoftwareKey> key);

// Byte order of the platform's providers: least significant byte first.
inline void ReverseBytes(std::vector<std::uint8_t>& bytes) { std::reverse(bytes.begin(), bytes.end()); }

}  // namespace quor::platform::crypto
