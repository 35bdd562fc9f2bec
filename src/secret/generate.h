#pragma once
// Generation of one split: the coefficients, the prime and the N share records.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "secret/share_record.h"
#include "secret/sharing_scheme.h"

namespace quor::secret {

inline constexpr std::size_t kMaxSecretBytes = 64;
inline constexpr int kMaxShares = 16;

// The limits generation itself refuses: N < D, N > 16, D > 10, a secret over 64 bytes.
bool GenerateAccepts(std::size_t secretSize, int N, int D);

// Shares 1 to N of a fresh split with threshold D, the first K marked as must shares.
// nullopt when the limits refuse the parameters, D < 1, or OpenSSL fails.
std::optional<std::vector<ShareRecord>> GenerateShares(std::span<const unsigned char> secret, int N, int D, int K,
                                                       SharingScheme scheme);

}  // namespace quor::secret
