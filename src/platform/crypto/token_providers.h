#pragma once
// The tokens of the PKCS#11 modules as providers: the modules the settings name (with those
// registered with p11-kit) are loaded on first use, and each look at the store reads their
// slots again, so that a token plugged in or pulled out is seen without a restart.
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/provider.h"

namespace quor::platform::crypto {

// The source the provider registry asks; one for the process.
std::shared_ptr<ProviderSource> TokenProviderSource();

// What `quorapp token list` shows.
struct TokenReport {
  std::string slotId, label, uri;
  std::shared_ptr<CryptoProvider> provider;
};
struct ModuleReport {
  std::string name, file;
  bool fixedSlots = false;  // initialised again on each look, to see new tokens
  std::vector<TokenReport> tokens;
};
struct TokenInventory {
  std::vector<ModuleReport> modules;  // a module skipped is said on standard error instead
};
// How a look at the tokens treats a module of fixed slots, which sees a new token only when
// initialised again, and initialising it again ends its logins.
enum class TokenLook {
  Full,           // a page's look at the store: initialised again whenever idle
  KeepingLogins,  // a watcher's look, made often: not while a token of it holds a login
};
// Looks again at the modules' slots and describes what is there.
TokenInventory DescribeTokens(TokenLook look = TokenLook::Full);

// Whether any module that reports slot events has one waiting (never blocks); those that
// report none are seen only by looking again.
bool TokenSlotEventPending();

}  // namespace quor::platform::crypto
