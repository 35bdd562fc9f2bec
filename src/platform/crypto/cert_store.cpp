#include "platform/crypto/cert_store.h"

#include "platform/crypto/personal_store.h"
#include "platform/crypto/provider.h"

namespace quor::platform::crypto {
namespace {

// The software store's files are listed when the store opens and each is read when
// enumeration reaches it; the providers' certificates, read when it opens, follow them.
class PersonalStore final : public CertStore {
 public:
  PersonalStore(std::vector<std::filesystem::path> files, std::vector<StoredCertificate> fromProviders)
      : m_files(std::move(files)), m_fromProviders(std::move(fromProviders)) {}

  std::optional<StoredCertificate> EnumNext() override {
    while (m_nextFile < m_files.size()) {
      if (auto entry = detail::ReadStoreEntry(m_files[m_nextFile++])) return std::move(entry->cert);
    }
    if (m_nextProvided < m_fromProviders.size()) return std::move(m_fromProviders[m_nextProvided++]);
    return std::nullopt;
  }

 private:
  std::vector<std::filesystem::path> m_files;
  std::size_t m_nextFile = 0;
  std::vector<StoredCertificate> m_fromProviders;
  std::size_t m_nextProvided = 0;
};

bool IsPersonalStoreName(const std::u16string& name) {
  // System store names are case-insensitive on the platform.
  return name.size() == 2 && (name[0] == u'M' || name[0] == u'm') && (name[1] == u'Y' || name[1] == u'y');
}

}  // namespace

std::unique_ptr<CertStore> CertOpenStore(const std::u16string& storeName) {
  auto folder = detail::PersonalStoreFolder();
  if (!IsPersonalStoreName(storeName) || !folder) {
    SetLastCryptError(CRYPT_E_NOT_FOUND);
    return nullptr;
  }
  // Each opening sees the tokens present now.
  std::vector<StoredCertificate> fromProviders;
  for (const auto& provider : KnownProviders(true)) {
    auto certs = provider->Certificates();
    for (auto& c : certs) fromProviders.push_back(std::move(c));
  }
  // The personal store always exists; before the first addition it is empty.
  return std::make_unique<PersonalStore>(detail::StoreCertFiles(*folder), std::move(fromProviders));
}

}  // namespace quor::platform::crypto
