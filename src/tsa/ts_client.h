#pragma once
// The time-stamp client: RFC 3161 requests for a digest that a time-stamp service can answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor::tsa {

// What the service answered, and whether it is the service's own word: received over
// HTTPS from a service whose certificate verified.
struct TsServiceAnswer {
  std::string text;
  bool authenticated = false;
};

struct TsTokenFields {
  std::string timeText;                  // the genTime characters
  std::vector<std::uint8_t> signerCert;  // DER of the first signer's certificate
};

// Holds no state: every operation stands on its own.
class CTsClient {
 public:
  // The request must fit the caller's fixed buffer of this size.
  static constexpr std::size_t kMaxRequestBytes = 1024;
  // A token, and the signer certificate taken from it, must fit buffers of this size.
  static constexpr std::size_t kMaxTokenBytes = 4096;
  // The most genTime characters taken: with a terminator they fill a 128-byte buffer.
  static constexpr std::size_t kMaxTimeTextBytes = 127;

  // The DER of a TimeStampReq: version 1, a SHA-1 message imprint (with an explicit NULL
  // parameter) whose hashed message is `digest` as given, whatever its length, no policy, no
  // nonce, certReq true and no extensions. Without a nonce or a time the same digest always
  // gives the same bytes. Nullopt for an empty digest, an encoding longer than
  // kMaxRequestBytes, or any library failure.
  static std::optional<std::vector<std::uint8_t>> MakeTsRequest(std::span<const std::uint8_t> digest);

  // Sends `requestText` to the configured service's "CreateTimeStamp" and gives the answer
  // text as the service wrote it (a SOAP fault's code included); empty text on any failure.
  static TsServiceAnswer RequestTimeStamp(const std::string& requestText);

  // The fields of a time-stamp token (DER), once its first signer's signature verified with
  // the certificate the token carries; nullopt otherwise. That proves only that the token was
  // signed with the key of the certificate it carries: nothing says whose certificate it is.
  // A whole TimeStampResp, bytes after the token, a token over kMaxTokenBytes, a genTime over
  // kMaxTimeTextBytes characters and a signer certificate over kMaxTokenBytes are refused.
  static std::optional<TsTokenFields> ParseTsToken(std::span<const std::uint8_t> token);
};

// The fields of a token given as Base64 text, as a page hands in a service's answer: nullopt
// for empty text, text that decodes to more than kMaxTokenBytes, or a token ParseTsToken
// refuses.
std::optional<TsTokenFields> ParseTsTokenText(std::string_view tokenText);

// A genTime's characters as local time text ("%04d-%02d-%02d %02d:%02d:%02d") at the time
// zone offset in force now; nullopt when they do not convert.
std::optional<std::string> TsTimeAsLocalText(const std::string& genTime);
// The same, with the characters unchanged when they do not convert.
std::string FormatTsTime(const std::string& genTime);
// A genTime's characters as seconds since 1970-01-01 UTC; nullopt when they do not convert.
std::optional<std::int64_t> TsTimeUtcSeconds(const std::string& genTime);

// The request for `digest` as Base64 text, not reversed; empty text on failure. 60
// characters for a 20-byte digest.
std::string TsRequestText(std::span<const std::uint8_t> digest);

}  // namespace quor::tsa
