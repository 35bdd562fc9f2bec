#include "platform/crypto/store_admin.h"

#include <openssl/rand.h>

#include "platform/crypto/cert_id.h"
#include "platform/crypto/credential_files.h"
#include "platform/crypto/key_container.h"
#include "platform/crypto/personal_store.h"
#include "platform/crypto/software_provider.h"
#include "platform/os/out_param.h"
#include "platform/text/hex.h"

namespace quor::platform::crypto {

std::optional<std::u16string> NewContainerName() {
  // Without random bytes the name would be predictable and could land on another
  // identity's container: refuse instead.
  unsigned char b[16] = {};
  if (RAND_bytes(b, sizeof b) != 1) return std::nullopt;
  const std::string hex = HexText(b, HexCase::Upper);
  const std::string name = "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                           hex.substr(16, 4) + "-" + hex.substr(20) + "}";
  return std::u16string(name.begin(), name.end());
}

std::optional<AddedCertificate> AddToStore(X509* cert, EVP_PKEY* key, const std::optional<std::u16string>& container,
                                           std::uint32_t keySpec, std::string* error) {
  std::vector<std::uint8_t> der = CertificateDer(cert);
  if (der.empty()) {
    SetIfWanted(error, "the certificate cannot be encoded");
    return std::nullopt;
  }
  auto certId = CertIdOf(der);
  if (!certId) {
    SetIfWanted(error, "the certificate's CertID cannot be computed");
    return std::nullopt;
  }
  AddedCertificate added{std::move(*certId), std::nullopt, keySpec};
  // Re-pointing a stored certificate at another key would strand the old one; the user
  // removes it first.
  for (const StoreEntry& e : ListPersonalStore()) {
    if (e.certId == added.certId) {
      SetIfWanted(error, "the certificate is already in the store (" + added.certId + "); remove it first");
      return std::nullopt;
    }
  }
  if (!key && !container) {
    if (!AddCertificate(der, std::nullopt, error)) return std::nullopt;
    return added;
  }
  if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE) {
    SetIfWanted(error, "the key spec must be signature or exchange");
    return std::nullopt;
  }
  std::optional<std::u16string> chosen = container ? container : NewContainerName();
  if (!chosen) {
    SetIfWanted(error, kNoContainerName);
    return std::nullopt;
  }
  const std::u16string& name = *chosen;
  if (!ContainerFolder(name)) {
    SetIfWanted(error, "the container name is empty or too long");
    return std::nullopt;
  }
  bool newKey = false;
  if (key) {
    if (!KeyMatchesCertificate(key, cert)) {
      SetIfWanted(error, "the key does not match the certificate");
      return std::nullopt;
    }
    newKey = !LoadContainerKey(name, keySpec);
    if (!ImportKey(name, keySpec, key, error)) return std::nullopt;
  } else {
    EvpPkeyPtr present = LoadContainerKey(name, keySpec);
    if (!present) {
      SetIfWanted(error, "the container has no key in that slot");
      return std::nullopt;
    }
    if (!KeyMatchesCertificate(present.get(), cert)) {
      SetIfWanted(error, "the key in that slot does not match the certificate");
      return std::nullopt;
    }
  }
  KeyProvInfo info{name, SoftwareProviderName(), PROV_RSA_FULL, keySpec};
  if (!AddCertificate(der, info, error)) {
    // Undo the key's import, so that a refused request changes nothing.
    if (newKey) RemoveContainerKey(name, keySpec);
    return std::nullopt;
  }
  added.container = name;
  return added;
}

}  // namespace quor::platform::crypto
