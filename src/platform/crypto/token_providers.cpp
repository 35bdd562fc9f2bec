#include "platform/crypto/token_providers.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "platform/config/settings.h"
#include "platform/crypto/pkcs11/pkcs11_call.h"
#include "platform/crypto/pkcs11/pkcs11_module.h"
#include "platform/crypto/token_provider.h"
#include "platform/text/codepage.h"
#include "platform/ui/console.h"

namespace quor::platform::crypto {
namespace {

struct ModuleTokens {
  std::shared_ptr<Pkcs11Module> module;
  std::vector<std::shared_ptr<TokenProvider>> tokens;  // present now, in slot order
};

class TokenSource final : public ProviderSource {
 public:
  std::vector<std::shared_ptr<CryptoProvider>> Refresh() override {
    std::lock_guard guard(m_lock);
    Rescan();
    return PresentLocked();
  }

  std::vector<std::shared_ptr<CryptoProvider>> Present() override {
    std::lock_guard guard(m_lock);
    if (!m_loaded) Rescan();
    return PresentLocked();
  }

  TokenInventory Describe(TokenLook look) {
    std::lock_guard guard(m_lock);
    Rescan(look);
    TokenInventory inventory;
    for (const auto& m : m_modules) {
      ModuleReport report{m.module->Name(), m.module->File(), m.module->FixedSlots(), {}};
      for (const auto& t : m.tokens)
        report.tokens.push_back({std::to_string(t->Slot()), t->Label(), WideToUtf8(t->Name()), t});
      inventory.modules.push_back(std::move(report));
    }
    return inventory;
  }

  bool SlotEventPending() {
    std::lock_guard guard(m_lock);
    bool pending = false;
    for (const auto& m : m_modules) {
      std::shared_lock use(m.module->UseLock());
      pending = m.module->SlotEventPending() || pending;
    }
    return pending;
  }

 private:
  std::vector<std::shared_ptr<CryptoProvider>> PresentLocked() const {
    std::vector<std::shared_ptr<CryptoProvider>> present;
    for (const auto& m : m_modules) present.insert(present.end(), m.tokens.begin(), m.tokens.end());
    return present;
  }

  // Loads the modules again when the settings that name them changed; true when it did.
  bool LoadIfNeeded() {
    auto settings = CurrentSettings();
    if (m_loaded && settings->UseP11KitModules == m_useRegistry && settings->Pkcs11Modules == m_files) return false;
    for (auto& m : m_modules) {
      std::shared_lock use(m.module->UseLock());
      for (auto& t : m.tokens) t->Detach();
    }
    m_modules.clear();
    m_useRegistry = settings->UseP11KitModules;
    m_files = settings->Pkcs11Modules;
    ModuleSet set = LoadModules(m_useRegistry, m_files);
    // Said once a process: a host that reads its settings again need not repeat itself.
    for (const auto& problem : set.problems)
      if (m_said.insert(problem).second) ShowMessage(problem);
    for (auto& module : set.modules) m_modules.push_back({std::move(module), {}});
    m_loaded = true;
    return true;
  }

  void Rescan(TokenLook look = TokenLook::Full) {
    // Modules just loaded were just initialised: they see what is there now.
    bool fresh = LoadIfNeeded();
    for (std::size_t index = 0; index < m_modules.size(); ++index) {
      ModuleTokens& m = m_modules[index];
      // A module of fixed slots sees a new token only when initialised again; never while one
      // of its operations runs (then it is looked at as it is).
      if (!fresh && (m.module->FixedSlots() || !m.module->Initialized())) {
        std::unique_lock exclusive(m.module->UseLock(), std::try_to_lock);
        if (exclusive.owns_lock() && !(look == TokenLook::KeepingLogins && AnyHoldsLogin(m))) {
          for (auto& t : m.tokens) t->Detach();
          std::string problem;
          if (!m.module->Reinitialize(&problem))
            ShowMessage("The PKCS#11 module " + m.module->Name() + " stopped working: " + problem);
        }
      }
      std::shared_lock use(m.module->UseLock());
      std::vector<std::shared_ptr<TokenProvider>> found;
      for (CK_SLOT_ID slot : m.module->SlotsWithTokens()) {
        CK_TOKEN_INFO info{};
        if (!QUOR_CK(m.module->F(), C_GetTokenInfo, slot, &info)) continue;
        // SoftHSM2 keeps an empty token in a slot for the next one to be made.
        if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;
        auto provider = Reuse(m, info);
        if (provider)
          provider->Attach(slot);
        else
          provider = std::make_shared<TokenProvider>(m.module, slot, info);
        if (!NameTaken(provider->Name(), index, found)) found.push_back(std::move(provider));
      }
      for (auto& t : m.tokens)
        if (!Contains(found, t)) t->Detach();
      m.tokens = std::move(found);
    }
  }

  static bool AnyHoldsLogin(const ModuleTokens& m) {
    return std::ranges::any_of(m.tokens, [](const auto& t) { return t->HoldsLogin(); });
  }

  static std::shared_ptr<TokenProvider> Reuse(const ModuleTokens& m, const CK_TOKEN_INFO& info) {
    std::u16string name = Utf8ToWide(TokenUri(info));
    for (const auto& t : m.tokens)
      if (t->Name() == name) return t;
    return nullptr;
  }

  // Two tokens under one URI (the same model, maker, serial and label) cannot be told apart
  // by name: the first found is the one.
  bool NameTaken(const std::u16string& name, std::size_t moduleIndex,
                 const std::vector<std::shared_ptr<TokenProvider>>& foundInIt) const {
    for (const auto& t : foundInIt)
      if (t->Name() == name) return true;
    for (std::size_t i = 0; i < moduleIndex; ++i)
      for (const auto& t : m_modules[i].tokens)
        if (t->Name() == name) return true;
    return false;
  }
  static bool Contains(const std::vector<std::shared_ptr<TokenProvider>>& list,
                       const std::shared_ptr<TokenProvider>& t) {
    for (const auto& x : list)
      if (x == t) return true;
    return false;
  }

  std::mutex m_lock;
  bool m_loaded = false;
  bool m_useRegistry = true;
  std::vector<std::string> m_files;
  std::set<std::string> m_said;
  std::vector<ModuleTokens> m_modules;
};

std::shared_ptr<TokenSource> Source() {
  static auto* source = new std::shared_ptr<TokenSource>(std::make_shared<TokenSource>());
  return *source;
}

}  // namespace

std::shared_ptr<ProviderSource> TokenProviderSource() { return Source(); }
TokenInventory DescribeTokens(TokenLook look) { return Source()->Describe(look); }
bool TokenSlotEventPending() { return Source()->SlotEventPending(); }

}  // namespace quor::platform::crypto
