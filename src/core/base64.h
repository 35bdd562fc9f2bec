#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks. Binary values cross
// the dispatch interface in this form; signatures and RSA ciphertexts, which the provider
// keeps least significant byte first, are reversed on the way.
//
// Decoding tolerates what people paste: line feeds, spaces, carriage returns and tabs are
// removed first. Any other character outside the alphabet counts as the value 0, and the
// characters missing from a short last group count as "=". Whatever the input, the decoder
// writes no more than DecodedCapacity(length) bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::core {

// 4 * ceil(n / 3) + 1: the encoder's destination size for n bytes.
std::size_t EncodedCapacity(std::size_t byteCount);
// 3 * ceil(n / 4) + 1: the decoder's destination size for n characters.
std::size_t DecodedCapacity(std::size_t charCount);

// 0 on success, 1 when an argument is missing. A length of 0 takes the source as a
// zero-terminated string.
int Base64Encode(const unsigned char* src, std::size_t length, char* dst, std::size_t* outCount);
// 0 on success, 1 when an argument is missing or the length is 0.
int Base64Decode(const char* src, std::size_t length, unsigned char* dst, std::size_t* outCount);

std::string BytesToBase64Text(const unsigned char* bytes, std::size_t length, bool reverse);
inline std::string BytesToBase64Text(const std::vector<unsigned char>& bytes, bool reverse) {
  return BytesToBase64Text(bytes.data(), bytes.size(), reverse);
}

// False, with the count untouched, for empty text or when the decoded bytes would not fit
// in `capacity`.
bool Base64TextToBytes(std::string_view text, unsigned char* dst, std::size_t capacity, std::size_t* outCount,
                       bool reverse);
// The same into a vector of the right size; nullopt for empty text.
std::optional<std::vector<unsigned char>> Base64TextToBytes(std::string_view text, bool reverse);

}  // namespace quor::core
