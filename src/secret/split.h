#pragma once
// SplitSecret: a secret of 1 to 64 bytes into N share texts, any D of which give it back,
// the first K marked as must shares. The split proves itself before it returns: every
// choice of D shares must rebuild the secret.
#include <optional>
#include <span>
#include <string>

#include "secret/sharing_scheme.h"

namespace quor::secret {

// The share texts of shares 1 to N, each followed by "&&&", returned whole however long.
// nullopt on any refusal or failure, with the reason sent to ShareFailure.
std::optional<std::string> SplitSecret(std::span<const unsigned char> secret, int N, int D, int K,
                                       SharingScheme scheme);

}  // namespace quor::secret
