#pragma once
// The calling thread's last error, as the platform's calls leave one for GetLastError: the
// cryptographic providers and the PKCS#11 calls beneath them leave theirs here.
#include <cstdint>

namespace quor::platform {

// Error codes, with the platform's values.
inline constexpr std::uint32_t NTE_BAD_KEY = 0x80090003;
inline constexpr std::uint32_t NTE_BAD_SIGNATURE = 0x80090006;
inline constexpr std::uint32_t NTE_BAD_ALGID = 0x80090008;
inline constexpr std::uint32_t NTE_BAD_KEYSET = 0x80090016;
inline constexpr std::uint32_t NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr std::uint32_t NTE_BAD_DATA = 0x80090005;
inline constexpr std::uint32_t NTE_BAD_LEN = 0x80090004;
inline constexpr std::uint32_t NTE_BAD_FLAGS = 0x80090009;
inline constexpr std::uint32_t NTE_BAD_HASH_STATE = 0x8009000C;
inline constexpr std::uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr std::uint32_t NTE_PROV_TYPE_NO_MATCH = 0x8009001B;
inline constexpr std::uint32_t NTE_NO_KEY = 0x8009000D;
inline constexpr std::uint32_t NTE_FAIL = 0x80090020;
inline constexpr std::uint32_t NTE_NO_MEMORY = 0x8009000E;
// What the platform's smart-card providers leave.
inline constexpr std::uint32_t SCARD_W_REMOVED_CARD = 0x80100069;
inline constexpr std::uint32_t SCARD_W_SECURITY_VIOLATION = 0x8010006A;
inline constexpr std::uint32_t SCARD_W_WRONG_CHV = 0x8010006B;
inline constexpr std::uint32_t SCARD_W_CHV_BLOCKED = 0x8010006C;
inline constexpr std::uint32_t SCARD_W_CANCELLED_BY_USER = 0x8010006E;
inline constexpr std::uint32_t ERROR_MORE_DATA = 0x000000EA;
inline constexpr std::uint32_t CRYPT_E_NOT_FOUND = 0x80092004;

// Zero until a failing call leaves a code; each thread has its own.
std::uint32_t LastCryptError();
void SetLastCryptError(std::uint32_t code);

}  // namespace quor::platform
