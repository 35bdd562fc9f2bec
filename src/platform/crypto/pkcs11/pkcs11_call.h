#pragma once
// Every PKCS#11 call goes through QUOR_CK, or QUOR_CK_CLEANUP for the calls that tidy up: the
// function and the name it is traced under come from one token, and its result becomes a
// line of the diagnostic trace and, when it failed, the provider layer's error code
// (LastCryptError) with the place of the call (LastCkFailure).
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <optional>

namespace quor::platform::crypto {

// A call as its caller wrote it: the function's name and where it was called (the macros'
// __FILE__ and __LINE__: clang 14, which builds the fuzz targets, has no source_location).
struct CkCallSite {
  const char* function;
  const char* file;
  int line;
};

struct CkResult {
  CK_RV rv;
  explicit operator bool() const { return rv == CKR_OK; }
};

// Traces the call; a failure leaves its code for LastCryptError and the call for LastCkFailure.
CkResult CkCheck(CK_RV rv, const CkCallSite& call);
// Traced too, but a failure here (logging out, closing a session, ending a search,
// finalising) never replaces what the operation before it left: that is the failure to report.
void CkCleanup(CK_RV rv, const CkCallSite& call);

// The checked call that last failed on this thread; nullopt before the first.
struct CkFailure {
  CK_RV rv;
  CkCallSite call;
};
std::optional<CkFailure> LastCkFailure();

// The provider layer's code for a PKCS#11 result.
std::uint32_t CryptErrorOf(CK_RV rv);

// The token or its session went away under the call: a session that saw this is not used again.
bool TokenGone(CK_RV rv);

}  // namespace quor::platform::crypto

// QUOR_CK(f, C_Sign, session, data, ...) calls f.C_Sign(session, data, ...) and checks it as
// "C_Sign"; the result converts to true for CKR_OK and holds the code in `rv`.
#define QUOR_CK(functions, name, ...) \
  ::quor::platform::crypto::CkCheck((functions).name(__VA_ARGS__), {#name, __FILE__, __LINE__})
#define QUOR_CK_CLEANUP(functions, name, ...) \
  ::quor::platform::crypto::CkCleanup((functions).name(__VA_ARGS__), {#name, __FILE__, __LINE__})
