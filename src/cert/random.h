#pragma once
#include <cstdint>
#include <string>

namespace quor::cert {

// Base64 text of `length` bytes from the provider's random source; empty for a length
// below 1 or when the source fails.
std::string RandomBytesText(std::int32_t length);

}  // namespace quor::cert
