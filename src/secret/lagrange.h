#pragma once
// Lagrange interpolation at x = 0 modulo the split's prime, for share indices 1 to 16.
//
// The weights stay integers: for indices in 1..16, |prod_{j!=i}(x_j - x_i)| divides 15!,
// so W_i = 15! * L_i(0) is exact and R = sum y_i * W_i is exactly 15! * f(0) for the
// unreduced values of the compatible scheme, and congruent to it modulo p for reduced
// values. One Montgomery multiplication by 15!^-1 mod p then gives f(0) in both cases:
// the exact-integer answer whenever that one is right, and the modular answer otherwise.
#include <openssl/bn.h>

#include <optional>
#include <span>

#include "platform/handles/ossl.h"

namespace quor::secret {

inline constexpr int kMaxShareIndex = 16;
inline constexpr int kMaxThreshold = 10;

struct SharePoint {
  int x = 0;
  const BIGNUM* y = nullptr;
};

// The prime of one split with what every interpolation over it needs, prepared once.
class ShareModulus {
 public:
  // nullopt when the number cannot serve: even, below 3, or sharing a factor with 15!.
  static std::optional<ShareModulus> Create(const BIGNUM* p);

  const BIGNUM* Prime() const { return m_p.get(); }
  BN_MONT_CTX* Montgomery() const { return m_mont.get(); }
  // 15!^-1 mod p in Montgomery form.
  const BIGNUM* InverseFactorial() const { return m_inverseFactorial.get(); }

 private:
  ShareModulus() = default;
  platform::BignumPtr m_p;
  platform::BnMontCtxPtr m_mont;
  platform::BignumPtr m_inverseFactorial;
};

// Interpolates over one modulus with scratch numbers reused from call to call, so the
// self-test's thousands of choices allocate nothing. It refers to the modulus, which must
// stay where it is while the interpolator is used.
class Interpolator {
 public:
  static std::optional<Interpolator> Create(const ShareModulus& modulus);

  // f(0) mod p into `out`. False for no points or more than 10, an index outside 1..16, a
  // repeated index, or a value equal to the first point's.
  bool AtZero(std::span<const SharePoint> points, BIGNUM* out);

  // 15! * f(0) mod p into `out`, with the same refusals: all AtZero needs but its last
  // multiplication. Comparing it with 15! * S mod p is comparing f(0) with S, since 15! is
  // invertible modulo p; the self-test does so to save that multiplication per choice.
  bool ScaledAtZero(std::span<const SharePoint> points, BIGNUM* out);

  // 15! * value mod p, the number ScaledAtZero gives for a polynomial with f(0) = value.
  bool Scaled(const BIGNUM* value, BIGNUM* out);

 private:
  explicit Interpolator(const ShareModulus& modulus) : m_modulus(&modulus) {}
  const ShareModulus* m_modulus;
  platform::BnCtxPtr m_ctx{nullptr};
  platform::SecretBignumPtr m_sum{nullptr};
  platform::SecretBignumPtr m_term{nullptr};
};

}  // namespace quor::secret
