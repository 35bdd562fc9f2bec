#pragma once
// InterpolateShares: the secret rebuilt from D share records, as the split's self-test and
// the recovery use it.
#include <optional>
#include <span>
#include <vector>

#include "platform/handles/ossl.h"
#include "secret/lagrange.h"
#include "secret/secret_bytes.h"
#include "secret/share_record.h"

namespace quor::secret {

// The numbers of some share records of one split, decoded once.
struct DecodedShares {
  ShareModulus modulus;
  std::vector<platform::SecretBignumPtr> values;
  std::vector<SharePoint> points;
};

// nullopt when a record's p or Seg does not decode, the records' primes differ as
// numbers, the prime cannot serve as modulus, or an index lies outside 1..N.
// The points refer to `values`; keep the result where it is while they are used.
std::optional<DecodedShares> DecodeShares(std::span<const ShareRecord> records, int N);

// The big-endian bytes of the rebuilt secret, without leading zeros. nullopt when D < 1,
// N < D, N > 16, D > 10, there are not exactly D records, or the interpolation refuses
// them (different primes, a repeated index or value).
std::optional<SecretBytes> InterpolateShares(std::span<const ShareRecord> records, int N, int D);

// The magnitude of `number` as big-endian bytes without leading zeros.
SecretBytes BignumBytes(const BIGNUM* number);

}  // namespace quor::secret
