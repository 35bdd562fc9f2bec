#include "secret/generate.h"

#include <array>

#include "core/base64.h"
#include "platform/handles/ossl.h"
#include "secret/interpolate.h"
#include "secret/lagrange.h"

namespace quor::secret {
namespace {

using platform::BignumPtr;
using platform::SecretBignumPtr;

constexpr int kPrimeBits = 1024;
constexpr int kPrimeBytes = kPrimeBits / 8;
constexpr int kCompatibleCoefficientBits = 20;
constexpr BN_ULONG kNineFactorial = 362880;
// The first prime always exceeds the bound for a secret of at most 64 bytes; the cap only
// keeps a fault from spinning.
constexpr int kMaxPrimeDraws = 4;

bool DrawPrimeAbove(BIGNUM* p, const BIGNUM* bound, BN_CTX* ctx) {
  for (int draw = 0; draw < kMaxPrimeDraws; ++draw) {
    if (!BN_generate_prime_ex2(p, kPrimeBits, 0, nullptr, nullptr, nullptr, ctx)) return false;
    if (BN_cmp(p, bound) > 0) return true;
  }
  return false;
}

// The compatible scheme's D coefficients of exactly 20 bits, top bit set, and its prime,
// which must exceed S * coef[0] * ... * coef[D-1] * 9!.
bool DrawCompatible(const BIGNUM* S, int D, std::vector<SecretBignumPtr>& coef, BIGNUM* p, BN_CTX* ctx) {
  SecretBignumPtr bound(BN_dup(S));
  if (!bound) return false;
  for (int t = 0; t < D; ++t) {
    coef.emplace_back(BN_new());
    if (!coef.back() ||
        !BN_priv_rand_ex(coef.back().get(), kCompatibleCoefficientBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, ctx) ||
        !BN_mul(bound.get(), bound.get(), coef.back().get(), ctx))
      return false;
  }
  return BN_mul_word(bound.get(), kNineFactorial) && DrawPrimeAbove(p, bound.get(), ctx);
}

// The modular scheme's prime, then D - 1 coefficients uniform below it.
bool DrawModular(const BIGNUM* S, int D, std::vector<SecretBignumPtr>& coef, BIGNUM* p, BN_CTX* ctx) {
  if (!DrawPrimeAbove(p, S, ctx)) return false;
  for (int t = 0; t + 1 < D; ++t) {
    coef.emplace_back(BN_new());
    if (!coef.back() || !BN_priv_rand_range_ex(coef.back().get(), p, 0, ctx)) return false;
  }
  return true;
}

std::string PrimeText(const BIGNUM* p) {
  std::array<unsigned char, kPrimeBytes> bytes{};
  if (BN_bn2binpad(p, bytes.data(), kPrimeBytes) != kPrimeBytes) return {};
  return core::BytesToBase64Text(bytes.data(), bytes.size(), false);
}

}  // namespace

bool GenerateAccepts(std::size_t secretSize, int N, int D) {
  return N >= D && N <= kMaxShares && D <= kMaxThreshold && secretSize <= kMaxSecretBytes;
}

std::optional<std::vector<ShareRecord>> GenerateShares(std::span<const unsigned char> secret, int N, int D, int K,
                                                       SharingScheme scheme) {
  if (!GenerateAccepts(secret.size(), N, D) || D < 1 || secret.empty()) return std::nullopt;
  platform::BnCtxPtr ctx(BN_CTX_secure_new());
  SecretBignumPtr S(BN_bin2bn(secret.data(), static_cast<int>(secret.size()), nullptr));
  BignumPtr p(BN_new());
  SecretBignumPtr y(BN_new());
  if (!ctx || !S || !p || !y) return std::nullopt;

  std::vector<SecretBignumPtr> coef;
  bool drawn = scheme == SharingScheme::Compatible ? DrawCompatible(S.get(), D, coef, p.get(), ctx.get())
                                                   : DrawModular(S.get(), D, coef, p.get(), ctx.get());
  std::string pText = drawn ? PrimeText(p.get()) : std::string();
  if (pText.empty()) return std::nullopt;

  std::vector<ShareRecord> records;
  for (int x = 1; x <= N; ++x) {
    // f(x) = S + coef[0] x^(D-1) + ... + coef[D-2] x, exactly, by Horner's rule.
    BN_zero(y.get());
    for (int t = 0; t + 1 < D; ++t)
      if (!BN_mul_word(y.get(), static_cast<BN_ULONG>(x)) || !BN_add(y.get(), y.get(), coef[t].get()))
        return std::nullopt;
    if (!BN_mul_word(y.get(), static_cast<BN_ULONG>(x)) || !BN_add(y.get(), y.get(), S.get()) ||
        !BN_nnmod(y.get(), y.get(), p.get(), ctx.get()))
      return std::nullopt;

    SecretBytes value = BignumBytes(y.get());
    ShareRecord r;
    r.N = N;
    r.D = D;
    r.n = x;
    r.MustNum = K;
    r.Must.assign(1, x <= K ? '1' : '0');
    r.p = pText;
    r.Seg = core::BytesToBase64Text(value.data(), value.size(), false);
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace quor::secret
