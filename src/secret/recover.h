#pragma once
// RecoverSecret: the secret back from share texts joined as the split returns them.
#include <optional>
#include <string_view>

#include "secret/secret_bytes.h"

namespace quor::secret {

// At most 16 shares are read; the result holds at most 99 bytes.
inline constexpr std::size_t kMaxRecoveredShares = 16;
inline constexpr std::size_t kMaxRecoveredBytes = 99;

// Shares in any order, each followed by "&&&" (the last one may lack it). The first share
// read governs the checks. Returns the secret's bytes up to the first zero byte, or nullopt
// with the reason sent to ShareFailure.
std::optional<SecretBytes> RecoverSecret(std::string_view input);

}  // namespace quor::secret
