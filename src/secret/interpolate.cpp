#include "secret/interpolate.h"

#include "core/base64.h"

namespace quor::secret {
namespace {

// Empty text is the number zero, as the split writes it.
platform::SecretBignumPtr Base64ToBignum(const std::string& text) {
  platform::SecretBignumPtr number(BN_new());
  if (!number) return number;
  if (text.empty()) return number;
  SecretBytes bytes(core::DecodedCapacity(text.size()));
  std::size_t count = 0;
  if (!core::Base64TextToBytes(text, bytes.data(), bytes.size(), &count, false))
    return platform::SecretBignumPtr(nullptr);
  if (!BN_bin2bn(bytes.data(), static_cast<int>(count), number.get())) number.reset();
  return number;
}

}  // namespace

SecretBytes BignumBytes(const BIGNUM* number) {
  SecretBytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
  if (!bytes.empty()) BN_bn2bin(number, bytes.data());
  return bytes;
}

std::optional<DecodedShares> DecodeShares(std::span<const ShareRecord> records, int N) {
  if (records.empty() || records[0].p.empty()) return std::nullopt;
  platform::SecretBignumPtr prime = Base64ToBignum(records[0].p);
  if (!prime) return std::nullopt;
  for (const ShareRecord& r : records.subspan(1)) {
    platform::SecretBignumPtr other = Base64ToBignum(r.p);
    if (!other || BN_cmp(other.get(), prime.get()) != 0) return std::nullopt;
  }
  auto modulus = ShareModulus::Create(prime.get());
  if (!modulus) return std::nullopt;

  DecodedShares decoded{std::move(*modulus), {}, {}};
  decoded.values.reserve(records.size());
  for (const ShareRecord& r : records) {
    if (r.n < 1 || r.n > N) return std::nullopt;
    decoded.values.push_back(Base64ToBignum(r.Seg));
    if (!decoded.values.back()) return std::nullopt;
    decoded.points.push_back({r.n, decoded.values.back().get()});
  }
  return decoded;
}

std::optional<SecretBytes> InterpolateShares(std::span<const ShareRecord> records, int N, int D) {
  if (D < 1 || N < D || N > kMaxShareIndex || D > kMaxThreshold || records.size() != static_cast<std::size_t>(D))
    return std::nullopt;
  auto decoded = DecodeShares(records, N);
  if (!decoded) return std::nullopt;
  auto interpolator = Interpolator::Create(decoded->modulus);
  platform::SecretBignumPtr secret(BN_new());
  if (!interpolator || !secret || !interpolator->AtZero(decoded->points, secret.get())) return std::nullopt;
  return BignumBytes(secret.get());
}

}  // namespace quor::secret
