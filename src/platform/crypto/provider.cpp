#include "platform/crypto/provider.h"

#include <mutex>

#include "platform/crypto/software_provider.h"
#include "platform/crypto/token_providers.h"

namespace quor::platform::crypto {
namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<CryptoProvider>> providers;
  std::vector<std::shared_ptr<ProviderSource>> sources;
};

// Registration order is the search order, so the software provider is the default for
// its type; one registered under a name already known replaces that one. The tokens come
// after every provider registered by name.
Registry& Providers() {
  static Registry* registry = [] {
    auto* r = new Registry;
    r->providers.push_back(NewSoftwareProvider());
    r->sources.push_back(TokenProviderSource());
    return r;
  }();
  return *registry;
}

// Copies taken under the lock, so that the sources are asked without it: a token may take
// its time.
void Snapshot(std::vector<std::shared_ptr<CryptoProvider>>* providers,
              std::vector<std::shared_ptr<ProviderSource>>* sources) {
  Registry& r = Providers();
  std::lock_guard guard(r.lock);
  *providers = r.providers;
  *sources = r.sources;
}

}  // namespace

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

void RegisterProviderSource(std::shared_ptr<ProviderSource> source) {
  if (!source) return;
  Registry& r = Providers();
  std::lock_guard guard(r.lock);
  r.sources.push_back(std::move(source));
}

std::vector<std::shared_ptr<CryptoProvider>> KnownProviders(bool refresh) {
  std::vector<std::shared_ptr<CryptoProvider>> all;
  std::vector<std::shared_ptr<ProviderSource>> sources;
  Snapshot(&all, &sources);
  for (const auto& source : sources) {
    auto more = refresh ? source->Refresh() : source->Present();
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

std::unique_ptr<ProviderContext> CryptAcquireContext(const std::optional<std::u16string>& container,
                                                     const std::optional<std::u16string>& providerName,
                                                     std::uint32_t providerType, std::uint32_t flags) {
  std::shared_ptr<CryptoProvider> chosen;
  bool nameKnown = false;
  auto choose = [&](const std::vector<std::shared_ptr<CryptoProvider>>& candidates) {
    for (const auto& p : candidates) {
      if (providerName && p->Name() != *providerName) continue;
      nameKnown = true;
      if (p->Type() == providerType) {
        chosen = p;
        return;
      }
    }
  };
  // The registered providers are looked through in place; the sources are copied, as they
  // are asked without the lock.
  std::vector<std::shared_ptr<ProviderSource>> sources;
  {
    Registry& r = Providers();
    std::lock_guard guard(r.lock);
    choose(r.providers);
    // Only a name asks for a token: the default provider of a type is always a registered one.
    if (!chosen && providerName) sources = r.sources;
  }
  for (std::size_t i = 0; !chosen && i < sources.size(); ++i) choose(sources[i]->Present());
  if (!chosen) {
    if (!providerName)
      SetLastCryptError(NTE_PROV_TYPE_NOT_DEF);
    else
      SetLastCryptError(nameKnown ? NTE_PROV_TYPE_NO_MATCH : NTE_KEYSET_NOT_DEF);
    return nullptr;
  }
  return chosen->AcquireContext(container, flags);
}

}  // namespace quor::platform::crypto
