#pragma once
// One share in memory and its text form: Base64 of
// "N=%d, D=%d, n=%d, p=%s, Seg=%s, Must=%s, MustNum=%d", where p and Seg are themselves
// Base64 of big-endian numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::secret {

struct ShareRecord {
  std::int32_t N = 0;
  std::int32_t D = 0;
  // The share's index x, from 1 to N.
  std::int32_t n = 0;
  // Base64 of the share value f(x) mod p, without leading zero bytes.
  std::string Seg;
  // Base64 of the split's prime, 128 bytes.
  std::string p;
  // "1" for a must share, else "0".
  std::string Must;
  std::int32_t MustNum = 0;
};

// Limits of the reading: longer texts are refused, never cut.
inline constexpr std::size_t kMaxShareTextChars = 1199;
inline constexpr std::size_t kMaxShareValueChars = 499;
inline constexpr std::size_t kMaxMustChars = 3;

std::string FormatShareText(const ShareRecord& record);

// nullopt unless the text is Base64 of the share format with all seven keys, numbers that
// parse and values within the limits.
std::optional<ShareRecord> ParseShareText(std::string_view shareText);

// True for standard padded Base64, ignoring the whitespace the decoder strips.
bool IsStrictBase64(std::string_view text);

}  // namespace quor::secret
