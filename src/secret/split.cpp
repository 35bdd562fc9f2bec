#include "secret/split.h"

#include <algorithm>
#include <array>
#include <vector>

#include "secret/generate.h"
#include "secret/interpolate.h"
#include "secret/share_messages.h"
#include "secret/share_trace.h"

namespace quor::secret {
namespace {

// A correct split passes at once; the cap only keeps a fault from holding the caller's
// thread for ever.
constexpr int kMaxRounds = 3;
constexpr std::string_view kShareSeparator = "&&&";

// Steps to the next D-subset of 0..N-1 in lexicographic order; false after the last.
bool NextChoice(std::span<int> choice, int N) {
  int D = static_cast<int>(choice.size());
  int t = D - 1;
  while (t >= 0 && choice[t] == N - D + t) --t;
  if (t < 0) return false;
  ++choice[t];
  for (int u = t + 1; u < D; ++u) choice[u] = choice[u - 1] + 1;
  return true;
}

bool SelfTest(const std::vector<ShareRecord>& records, std::span<const unsigned char> secret, int N, int D) {
  auto decoded = DecodeShares(records, N);
  auto interpolator = decoded ? Interpolator::Create(decoded->modulus) : std::nullopt;
  platform::SecretBignumPtr S(BN_bin2bn(secret.data(), static_cast<int>(secret.size()), nullptr));
  platform::SecretBignumPtr target(BN_new());
  platform::SecretBignumPtr rebuilt(BN_new());
  if (!interpolator || !S || !target || !rebuilt || !interpolator->Scaled(S.get(), target.get())) {
    ShareFailure(msg::kRebuildFailed);
    return false;
  }

  std::array<int, kMaxThreshold> storage{};
  std::span<int> choice(storage.data(), static_cast<std::size_t>(D));
  for (int t = 0; t < D; ++t) choice[t] = t;
  std::array<SharePoint, kMaxThreshold> points{};
  do {
    for (int t = 0; t < D; ++t) points[t] = decoded->points[choice[t]];
    if (!interpolator->ScaledAtZero({points.data(), choice.size()}, rebuilt.get()) ||
        BN_cmp(rebuilt.get(), target.get()) != 0) {
      ShareFailure(msg::kRebuildFailed);
      return false;
    }
  } while (NextChoice(choice, N));

  // Once more over the last choice, from the records as they will be written.
  std::vector<ShareRecord> last;
  for (int index : choice) last.push_back(records[index]);
  auto again = InterpolateShares(last, N, D);
  ShareSuccess(msg::kRebuildSucceeded);
  return again && std::equal(again->begin(), again->end(), secret.begin(), secret.end());
}

std::string JoinShares(const std::vector<ShareRecord>& records) {
  std::string result;
  for (const ShareRecord& r : records) {
    result += FormatShareText(r);
    result += kShareSeparator;
  }
  return result;
}

}  // namespace

std::optional<std::string> SplitSecret(std::span<const unsigned char> secret, int N, int D, int K,
                                       SharingScheme scheme) {
  // The recovery returns the secret up to its first zero byte and a number drops leading
  // zeros, so a secret holding a zero byte could not come back whole.
  if (secret.empty() || std::find(secret.begin(), secret.end(), 0) != secret.end()) {
    ShareFailure(msg::kSplitBadInput);
    return std::nullopt;
  }
  // D = 0 passes the order checks, but no interpolation can rebuild anything from it.
  if (N < 0 || D < 0 || K < 0 || N < D || D < K || D == 0) {
    ShareFailure(msg::kBadThreshold);
    return std::nullopt;
  }
  if (!GenerateAccepts(secret.size(), N, D)) {
    ShareFailure(msg::kGenerateRefused);
    return std::nullopt;
  }
  for (int round = 0; round < kMaxRounds; ++round) {
    auto records = GenerateShares(secret, N, D, K, scheme);
    if (!records) {
      ShareFailure(msg::kGenerateRefused);
      return std::nullopt;
    }
    if (SelfTest(*records, secret, N, D)) return JoinShares(*records);
  }
  return std::nullopt;
}

}  // namespace quor::secret
