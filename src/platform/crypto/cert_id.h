#pragma once
// The CertID, the name a certificate goes by everywhere: the SHA-1 of its DER through a
// verify-only provider context, as 40 lowercase hexadecimal digits. The store names its
// files by it and the user list its entries, so both take it from here and always agree.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quor::platform::crypto {

// The call that failed, for a caller that reports each one in its own words.
enum class CertIdStep { NoData, AcquireContext, CreateHash, HashData, GetHashValue };

// nullopt when a step fails: that step in *failedStep and the provider's code in
// LastCryptError() (none for NoData, empty DER).
std::optional<std::string> CertIdOf(std::span<const std::uint8_t> der, CertIdStep* failedStep = nullptr);

}  // namespace quor::platform::crypto
