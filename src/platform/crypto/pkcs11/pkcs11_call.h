#pragma once
// Every PKCS#11 call's result passes through CkOk: it becomes the provider layer's error
// code (LastCryptError) and a line of the diagnostic trace.
#include <p11-kit/pkcs11.h>

#include <cstdint>

namespace quor::platform::crypto {

// True for CKR_OK; otherwise the fitting code is left for LastCryptError.
bool CkOk(CK_RV rv, const char* function);

// The provider layer's code for a PKCS#11 result.
std::uint32_t CryptErrorOf(CK_RV rv);

// The token or its session went away under the call: a session that saw this is not used again.
bool TokenGone(CK_RV rv);

}  // namespace quor::platform::crypto
