#include "secret/lagrange.h"

#include <cstdint>
#include <cstdlib>

namespace quor::secret {
namespace {

static_assert(sizeof(BN_ULONG) == 8, "weights are multiplied in as 64-bit words");

constexpr std::uint64_t kFactorial15 = 1307674368000ULL;

}  // namespace

std::optional<ShareModulus> ShareModulus::Create(const BIGNUM* p) {
  if (!p || !BN_is_odd(p) || BN_is_negative(p) || BN_is_one(p)) return std::nullopt;
  ShareModulus m;
  m.m_p.reset(BN_dup(p));
  m.m_mont.reset(BN_MONT_CTX_new());
  platform::BnCtxPtr ctx(BN_CTX_new());
  platform::BignumPtr factorial(BN_new());
  m.m_inverseFactorial.reset(BN_new());
  if (!m.m_p || !m.m_mont || !ctx || !factorial || !m.m_inverseFactorial) return std::nullopt;
  if (!BN_MONT_CTX_set(m.m_mont.get(), m.m_p.get(), ctx.get()) || !BN_set_word(factorial.get(), kFactorial15) ||
      !BN_mod_inverse(m.m_inverseFactorial.get(), factorial.get(), m.m_p.get(), ctx.get()) ||
      !BN_to_montgomery(m.m_inverseFactorial.get(), m.m_inverseFactorial.get(), m.m_mont.get(), ctx.get()))
    return std::nullopt;
  return m;
}

std::optional<Interpolator> Interpolator::Create(const ShareModulus& modulus) {
  Interpolator it(modulus);
  it.m_ctx.reset(BN_CTX_new());
  it.m_sum.reset(BN_new());
  it.m_term.reset(BN_new());
  if (!it.m_ctx || !it.m_sum || !it.m_term) return std::nullopt;
  return it;
}

bool Interpolator::AtZero(std::span<const SharePoint> points, BIGNUM* out) {
  return ScaledAtZero(points, m_sum.get()) &&
         BN_mod_mul_montgomery(out, m_sum.get(), m_modulus->InverseFactorial(), m_modulus->Montgomery(), m_ctx.get());
}

bool Interpolator::Scaled(const BIGNUM* value, BIGNUM* out) {
  return BN_copy(out, value) && BN_mul_word(out, kFactorial15) && BN_nnmod(out, out, m_modulus->Prime(), m_ctx.get());
}

bool Interpolator::ScaledAtZero(std::span<const SharePoint> points, BIGNUM* out) {
  if (points.empty() || points.size() > static_cast<std::size_t>(kMaxThreshold)) return false;
  unsigned seen = 0;
  for (const SharePoint& pt : points) {
    if (pt.x < 1 || pt.x > kMaxShareIndex || !pt.y || (seen >> pt.x & 1u)) return false;
    seen |= 1u << pt.x;
  }
  for (std::size_t i = 1; i < points.size(); ++i)
    if (BN_cmp(points[i].y, points[0].y) == 0) return false;

  BIGNUM* sum = out;
  BIGNUM* term = m_term.get();
  BN_zero(sum);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // L_i(0) = prod x_j / prod (x_j - x_i) over j != i; at most nine factors of at most 16.
    std::uint64_t numerator = 1;
    std::int64_t denominator = 1;
    for (std::size_t j = 0; j < points.size(); ++j) {
      if (j == i) continue;
      numerator *= static_cast<std::uint64_t>(points[j].x);
      denominator *= points[j].x - points[i].x;
    }
    auto cofactor = kFactorial15 / static_cast<std::uint64_t>(std::llabs(denominator));
    auto weight = static_cast<unsigned __int128>(numerator) * cofactor;
    if (!BN_copy(term, points[i].y)) return false;
    bool ok = (weight >> 64) == 0 ? BN_mul_word(term, static_cast<BN_ULONG>(weight))
                                  : BN_mul_word(term, numerator) && BN_mul_word(term, cofactor);
    if (!ok || !(denominator > 0 ? BN_add(sum, sum, term) : BN_sub(sum, sum, term))) return false;
  }
  // BN_div does its whole long division even when there is nothing to reduce, which is
  // always so for compatible shares.
  bool reduced = !BN_is_negative(sum) && BN_ucmp(sum, m_modulus->Prime()) < 0;
  return reduced || BN_nnmod(sum, sum, m_modulus->Prime(), m_ctx.get());
}

}  // namespace quor::secret
