#include "platform/crypto/software_provider.h"

#include "platform/crypto/key_container.h"
#include "platform/crypto/rsa_objects.h"
#include "platform/crypto/software_key.h"
#include "platform/os/out_param.h"

namespace quor::platform::crypto {
namespace {

constexpr int kMinKeyBits = 512;
constexpr int kMaxKeyBits = 8192;

class SoftwareContext final : public ProviderContext {
 public:
  // `container` absent: a verify-only context, which holds no keys.
  explicit SoftwareContext(std::optional<std::u16string> container) : m_container(std::move(container)) {}

  std::unique_ptr<HashObject> CreateHash(std::uint32_t algId) override { return NewHashObject(algId); }

  std::unique_ptr<KeyHandle> GetUserKey(std::uint32_t keySpec) override {
    if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE) {
      SetLastCryptError(NTE_BAD_KEY);
      return nullptr;
    }
    std::shared_ptr<SoftwareKey> key = m_container ? LoadContainerSoftwareKey(*m_container, keySpec) : nullptr;
    if (!key) {
      SetLastCryptError(NTE_NO_KEY);
      return nullptr;
    }
    return NewSoftwareKeyHandle(std::move(key));
  }

  std::unique_ptr<PublicKey> ImportPublicKeyInfo(std::span<const std::uint8_t> der) override {
    return ImportRsaPublicKey(der);
  }

  bool GenRandom(std::span<std::uint8_t> out) override { return FillRandom(out); }

 private:
  std::optional<std::u16string> m_container;
};

class SoftwareProvider final : public CryptoProvider {
 public:
  const std::u16string& Name() const override { return SoftwareProviderName(); }
  std::uint32_t Type() const override { return PROV_RSA_FULL; }

  std::unique_ptr<ProviderContext> AcquireContext(const std::optional<std::u16string>& container,
                                                  std::uint32_t flags) override {
    if (flags == CRYPT_VERIFYCONTEXT) {
      if (container) {
        SetLastCryptError(NTE_BAD_FLAGS);
        return nullptr;
      }
      return std::make_unique<SoftwareContext>(std::nullopt);
    }
    if (flags != 0) {
      SetLastCryptError(NTE_BAD_FLAGS);
      return nullptr;
    }
    if (!container || !ContainerExists(*container)) {
      SetLastCryptError(NTE_BAD_KEYSET);
      return nullptr;
    }
    return std::make_unique<SoftwareContext>(container);
  }
};

}  // namespace

const std::u16string& SoftwareProviderName() {
  static const std::u16string name = u"QuorApp Software Cryptographic Provider";
  return name;
}

std::shared_ptr<CryptoProvider> NewSoftwareProvider() { return std::make_shared<SoftwareProvider>(); }

bool ImportKey(const std::u16string& container, std::uint32_t keySpec, EVP_PKEY* key, std::string* error) {
  if (!key || EVP_PKEY_is_a(key, "RSA") != 1 || EVP_PKEY_get_bits(key) < kMinKeyBits ||
      EVP_PKEY_get_bits(key) > kMaxKeyBits) {
    SetIfWanted(error, "only RSA keys of 512 to 8192 bits can be stored");
    return false;
  }
  if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE) {
    SetIfWanted(error, "the key spec must be signature (2) or exchange (1)");
    return false;
  }
  return StoreContainerKey(container, keySpec, key, error) != KeySlotResult::Refused;
}

}  // namespace quor::platform::crypto
