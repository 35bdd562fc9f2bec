#pragma once
// The certificate store layer: the personal store "MY" of the current user, enumerated in
// a stable order, each certificate with the key provider information kept beside it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::crypto {

struct KeyProvInfo {
  std::u16string containerName;
  std::u16string providerName;
  std::uint32_t providerType = 0;
  std::uint32_t keySpec = 0;  // AT_KEYEXCHANGE or AT_SIGNATURE
};

struct StoredCertificate {
  std::vector<std::uint8_t> der;
  std::optional<KeyProvInfo> keyProvInfo;  // absent when the certificate names no key container
};

class CertStore {
 public:
  virtual ~CertStore() = default;
  // The next certificate in store order, or nullopt at the end. Certificates that do not
  // parse are skipped (with a diagnostic), so one damaged file never hides the rest.
  virtual std::optional<StoredCertificate> EnumNext() = 0;
};

// Opens the current user's store by name ("MY"); null when it cannot be opened.
std::unique_ptr<CertStore> CertOpenStore(const std::u16string& storeName);

}  // namespace quor::platform::crypto
