#pragma once
// The time-stamp client: RFC 3161 requests for a digest that a time-stamp service can answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quor::tsa {

// Holds no state: every operation stands on its own.
class CTsClient {
 public:
  // The request must fit the caller's fixed buffer of this size.
  static constexpr std::size_t kMaxRequestBytes = 1024;

  // The DER of a TimeStampReq: version 1, a SHA-1 message imprint (with an explicit NULL
  // parameter) whose hashed message is `digest` as given, whatever its length, no policy, no
  // nonce, certReq true and no extensions. Without a nonce or a time the same digest always
  // gives the same bytes. Nullopt for an empty digest, an encoding longer than
  // kMaxRequestBytes, or any library failure.
  static std::optional<std::vector<std::uint8_t>> MakeTsRequest(std::span<const std::uint8_t> digest);
};

// The request for `digest` as Base64 text, not reversed; empty text on failure. 60
// characters for a 20-byte digest.
std::string TsRequestText(std::span<const std::uint8_t> digest);

}  // namespace quor::tsa
