#pragma once
// The cryptographic provider layer: what the engine uses in place of the operating
// system's cryptographic API. Providers are found by name and type; the engine holds only
// contexts and key handles, never key bytes. Signatures and RSA ciphertexts cross this
// layer least significant byte first, as the platform's providers give them.
//
// Failing calls return false or null and leave a code for LastCryptError(), the way the
// platform's calls leave one for GetLastError.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/cert_store.h"

namespace quor::platform::crypto {

inline constexpr std::uint32_t PROV_RSA_FULL = 1;
inline constexpr std::uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr std::uint32_t AT_KEYEXCHANGE = 1;
inline constexpr std::uint32_t AT_SIGNATURE = 2;
inline constexpr std::uint32_t CALG_SHA1 = 0x8004;

// Error codes, with the platform's values.
inline constexpr std::uint32_t NTE_BAD_KEY = 0x80090003;
inline constexpr std::uint32_t NTE_BAD_SIGNATURE = 0x80090006;
inline constexpr std::uint32_t NTE_BAD_ALGID = 0x80090008;
inline constexpr std::uint32_t NTE_BAD_KEYSET = 0x80090016;
inline constexpr std::uint32_t NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr std::uint32_t NTE_BAD_DATA = 0x80090005;
inline constexpr std::uint32_t NTE_BAD_LEN = 0x80090004;
inline constexpr std::uint32_t NTE_BAD_FLAGS = 0x80090009;
inline constexpr std::uint32_t NTE_BAD_HASH_STATE = 0x8009000C;
inline constexpr std::uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr std::uint32_t NTE_PROV_TYPE_NO_MATCH = 0x8009001B;
inline constexpr std::uint32_t NTE_NO_KEY = 0x8009000D;
inline constexpr std::uint32_t NTE_FAIL = 0x80090020;
inline constexpr std::uint32_t NTE_NO_MEMORY = 0x8009000E;
// What the platform's smart-card providers leave.
inline constexpr std::uint32_t SCARD_W_REMOVED_CARD = 0x80100069;
inline constexpr std::uint32_t SCARD_W_SECURITY_VIOLATION = 0x8010006A;
inline constexpr std::uint32_t SCARD_W_WRONG_CHV = 0x8010006B;
inline constexpr std::uint32_t SCARD_W_CHV_BLOCKED = 0x8010006C;
inline constexpr std::uint32_t SCARD_W_CANCELLED_BY_USER = 0x8010006E;
inline constexpr std::uint32_t ERROR_MORE_DATA = 0x000000EA;
inline constexpr std::uint32_t CRYPT_E_NOT_FOUND = 0x80092004;

std::uint32_t LastCryptError();
void SetLastCryptError(std::uint32_t code);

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
