#include "platform/crypto/cert_store.h"

#include "platform/crypto/personal_store.h"
#include "platform/crypto/provider.h"

namespace quor::platform::crypto {
namespace {

// The files are listed when the store opens; each is read when enumeration reaches it.
class PersonalStore final : public CertStore {
 public:
  explicit PersonalStore(std::vector<std::filesystem::path> files) : m_files(std::move(files)) {}

  std::optional<StoredCertificate> EnumNext() override {
    while (m_next < m_files.size()) {
      if (auto entry = detail::ReadStoreEntry(m_files[m_next++])) return std::move(entry->cert);
    }
    return std::nullopt;
  }

 private:
  std::vector<std::filesystem::path> m_files;
  std::size_t m_next = 0;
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
  // The personal store always exists; before the first addition it is empty.
  return std::make_unique<PersonalStore>(detail::StoreCertFiles(*folder));
}

}  // namespace quor::platform::crypto
