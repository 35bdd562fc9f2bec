#pragma once
// The cryptographic provider layer: what the engine uses in place of the operating
// system's cryptographic API. Providers are found by name and type; the engine holds only
// contexts and key handles, never key bytes. Signatures and RSA ciphertexts cross this
// layer least significant byte first, as the platform's providers give them.
//
// Failing calls return false or null and leave a code for LastCryptError() (platform/os/
// last_error.h), the way the platform's calls leave one for GetLastError.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/cert_store.h"
#include "platform/os/last_error.h"

namespace quor::platform::crypto {

inline constexpr std::uint32_t PROV_RSA_FULL = 1;
inline constexpr std::uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr std::uint32_t AT_KEYEXCHANGE = 1;
inline constexpr std::uint32_t AT_SIGNATURE = 2;
inline constexpr std::uint32_t CALG_SHA1 = 0x8004;

class HashObject {
 public:
  virtual ~HashObject() = default;
  virtual bool HashData(std::span<const std::uint8_t> data) = 0;  // may be fed in pieces
  // 20 bytes for SHA-1. Reading the value finishes the hash: HashData then fails with
  // NTE_BAD_HASH_STATE, as on the platform.
  virtual bool GetHashValue(std::vector<std::uint8_t>& value) = 0;
  virtual std::uint32_t AlgId() const { return CALG_SHA1; }
};

// A private key inside its provider.
class KeyHandle {
 public:
  virtual ~KeyHandle() = default;
  // PKCS#1 v1.5 over the hash, least significant byte first.
  virtual bool SignHash(HashObject& hash, std::vector<std::uint8_t>& signature) = 0;
  // PKCS#1 v1.5 decryption of a ciphertext given least significant byte first.
  virtual bool Decrypt(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& plaintext) = 0;
};

// A public key imported from a certificate's subject public key info.
class PublicKey {
 public:
  virtual ~PublicKey() = default;
  virtual std::size_t ModulusBits() const = 0;
  // True only for a valid signature; `signature` least significant byte first.
  virtual bool VerifySignature(HashObject& hash, std::span<const std::uint8_t> signature) = 0;
  // PKCS#1 v1.5 encryption; the ciphertext least significant byte first.
  virtual bool Encrypt(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& ciphertext) = 0;
};

// An acquired context: a key container, or a verify-only context without one.
class ProviderContext {
 public:
  virtual ~ProviderContext() = default;
  virtual std::unique_ptr<HashObject> CreateHash(std::uint32_t algId) = 0;
  virtual std::unique_ptr<KeyHandle> GetUserKey(std::uint32_t keySpec) = 0;
  virtual std::unique_ptr<PublicKey> ImportPublicKeyInfo(std::span<const std::uint8_t> subjectPublicKeyInfoDer) = 0;
  virtual bool GenRandom(std::span<std::uint8_t> out) = 0;
};

class CryptoProvider {
 public:
  virtual ~CryptoProvider() = default;
  virtual const std::u16string& Name() const = 0;
  virtual std::uint32_t Type() const = 0;
  // `container` absent with CRYPT_VERIFYCONTEXT gives a verify-only context.
  virtual std::unique_ptr<ProviderContext> AcquireContext(const std::optional<std::u16string>& container,
                                                          std::uint32_t flags) = 0;
  // The certificates the provider keeps itself (a token's), with their key information;
  // they follow the software store's in the personal store "MY".
  virtual std::vector<StoredCertificate> Certificates() { return {}; }
};

// Providers that come and go while the process runs (the tokens of the PKCS#11 modules).
class ProviderSource {
 public:
  virtual ~ProviderSource() = default;
  // Looks again at what is present now and gives it; a provider still present stays the
  // same object.
  virtual std::vector<std::shared_ptr<CryptoProvider>> Refresh() = 0;
  // What the last Refresh found (a first Refresh when none has run).
  virtual std::vector<std::shared_ptr<CryptoProvider>> Present() = 0;
};

// Providers known to the process; the software provider is always there, and the tokens
// of the PKCS#11 modules the settings and p11-kit name come after it.
void RegisterProvider(std::shared_ptr<CryptoProvider> provider);
void RegisterProviderSource(std::shared_ptr<ProviderSource> source);

// Every provider in search order: the registered ones, then those of each source. With
// `refresh`, the sources look again at what is present now.
std::vector<std::shared_ptr<CryptoProvider>> KnownProviders(bool refresh);

// Finds the provider by name (absent: the default provider of that type) and acquires a
// context in it.
std::unique_ptr<ProviderContext> CryptAcquireContext(const std::optional<std::u16string>& container,
                                                     const std::optional<std::u16string>& providerName,
                                                     std::uint32_t providerType, std::uint32_t flags);

}  // namespace quor::platform::crypto
