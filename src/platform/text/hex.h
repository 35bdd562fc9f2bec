#pragma once
// Bytes as hexadecimal text, two digits a byte in order ("%02x" or "%02X" each): CertIDs,
// serial numbers and temporary-file suffixes are lowercase; container names and name
// values that are not strings are uppercase.
#include <cstdint>
#include <span>
#include <string>

namespace quor::platform {

enum class HexCase { Lower, Upper };

std::string HexText(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::Lower);

}  // namespace quor::platform
