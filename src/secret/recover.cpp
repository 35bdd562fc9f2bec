#include "secret/recover.h"

#include <algorithm>
#include <vector>

#include "secret/interpolate.h"
#include "secret/share_messages.h"
#include "secret/share_record.h"
#include "secret/share_trace.h"

namespace quor::secret {
namespace {

constexpr std::string_view kShareSeparator = "&&&";
// Text this short, counted from a share's start or from its separator, holds no share; so
// the closing separator ends the list.
constexpr std::size_t kMinRemainder = 10;

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

// The share texts in input order; nullopt for more than 16. A last share without its
// closing separator still counts; blank pieces (line breaks after a separator) are
// skipped.
std::optional<std::vector<std::string_view>> SplitShareTexts(std::string_view input) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;   // where the remainder is counted from
  std::size_t begin = 0;  // where the share text begins
  while (input.size() - from > kMinRemainder) {
    std::size_t end = input.find(kShareSeparator, begin);
    std::string_view piece = input.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!IsBlank(piece)) {
      if (pieces.size() == kMaxRecoveredShares) return std::nullopt;
      pieces.push_back(piece);
    }
    if (end == std::string_view::npos) break;
    from = end;
    begin = end + kShareSeparator.size();
  }
  return pieces;
}

}  // namespace

std::optional<SecretBytes> RecoverSecret(std::string_view input) {
  if (input.empty()) {
    ShareFailure(msg::kRecoverEmptyInput);
    return std::nullopt;
  }
  auto texts = SplitShareTexts(input);
  std::vector<ShareRecord> shares;
  if (texts) {
    for (std::string_view text : *texts) {
      auto record = ParseShareText(text);
      if (!record) break;
      shares.push_back(std::move(*record));
    }
  }
  if (!texts || texts->empty() || shares.size() != texts->size()) {
    ShareFailure(msg::kBadShareText);
    return std::nullopt;
  }

  const ShareRecord& first = shares.front();
  if (shares.size() < static_cast<std::size_t>(std::max(first.D, 0))) {
    ShareFailure(msg::kTooFewShares);
    return std::nullopt;
  }
  auto mustShares = std::count_if(shares.begin(), shares.end(), [](const ShareRecord& r) { return r.Must == "1"; });
  if (mustShares < first.MustNum) {
    ShareFailure(msg::kTooFewMustShares);
    return std::nullopt;
  }

  // Shares beyond the first D take part only in the counts.
  std::size_t used = std::min(shares.size(), static_cast<std::size_t>(std::max(first.D, 0)));
  auto secret = InterpolateShares(std::span(shares).first(used), first.N, first.D);
  if (secret) {
    auto zero = std::find(secret->begin(), secret->end(), 0);
    secret->erase(zero, secret->end());
  }
  if (!secret || secret->size() > kMaxRecoveredBytes) {
    ShareFailure(msg::kRebuildFailed);
    return std::nullopt;
  }
  ShareSuccess(msg::kRebuildSucceeded);
  return secret;
}

}  // namespace quor::secret
