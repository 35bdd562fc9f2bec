#include "platform/crypto/provider.h"

#include <mutex>

#include "platform/crypto/software_provider.h"

namespace quor::platform::crypto {
namespace {

thread_local std::uint32_t t_lastError = 0;

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<CryptoProvider>> providers;
};

// Registration order is the search order, so the software provider is the default for
// its type; one registered under a name already known replaces that one.
Registry& Providers() {
  static Registry* registry = [] {
    auto* r = new Registry;
    r->providers.push_back(NewSoftwareProvider());
    return r;
  }();
  return *registry;
}

}  // namespace

std::uint32_t LastCryptError() { return t_lastError; }
void SetLastCryptError(std::uint32_t code) { t_lastError = code; }

void RegisterProvider(std::shared_ptr<CryptoProvider> provider) {
  if (!provider) return;
  Registry& r = Providers();
  std::lock_guard guard(r.lock);
  for (auto& known : r.providers) {
    if (known->Name() == provider->Name()) {
      known = std::move(provider);
      return;
    }
  }
  r.providers.push_back(std::move(provider));
}

std::unique_ptr<ProviderContext> CryptAcquireContext(const std::optional<std::u16string>& container,
                                                     const std::optional<std::u16string>& providerName,
                                                     std::uint32_t providerType, std::uint32_t flags) {
  std::shared_ptr<CryptoProvider> chosen;
  {
    Registry& r = Providers();
    std::lock_guard guard(r.lock);
    bool nameKnown = false;
    for (const auto& p : r.providers) {
      if (providerName && p->Name() != *providerName) continue;
      nameKnown = true;
      if (p->Type() == providerType) {
        chosen = p;
        break;
      }
    }
    if (!chosen) {
      if (!providerName)
        SetLastCryptError(NTE_PROV_TYPE_NOT_DEF);
      else
        SetLastCryptError(nameKnown ? NTE_PROV_TYPE_NO_MATCH : NTE_KEYSET_NOT_DEF);
      return nullptr;
    }
  }
  // Acquired outside the lock: a token provider may take its time.
  return chosen->AcquireContext(container, flags);
}

}  // namespace quor::platform::crypto
