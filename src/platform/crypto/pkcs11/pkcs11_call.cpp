#include "platform/crypto/pkcs11/pkcs11_call.h"

#include <p11-kit/p11-kit.h>

#include <cstdio>

#include "platform/files/diag_trace.h"
#include "platform/os/last_error.h"

namespace quor::platform::crypto {

bool TokenGone(CK_RV rv) {
  switch (rv) {
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SLOT_ID_INVALID:
    case CKR_CRYPTOKI_NOT_INITIALIZED: return true;
    default: return false;
  }
}

std::uint32_t CryptErrorOf(CK_RV rv) {
  if (rv == CKR_OK) return 0;
  if (TokenGone(rv)) return SCARD_W_REMOVED_CARD;
  switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE: return SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
    case CKR_PIN_EXPIRED: return SCARD_W_CHV_BLOCKED;
    case CKR_FUNCTION_CANCELED: return SCARD_W_CANCELLED_BY_USER;
    case CKR_USER_NOT_LOGGED_IN: return SCARD_W_SECURITY_VIOLATION;
    case CKR_KEY_HANDLE_INVALID:
    case CKR_OBJECT_HANDLE_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_KEY_FUNCTION_NOT_PERMITTED: return NTE_BAD_KEY;
    case CKR_MECHANISM_INVALID: return NTE_BAD_ALGID;
    case CKR_DATA_LEN_RANGE: return NTE_BAD_LEN;
    case CKR_DATA_INVALID:
    case CKR_ENCRYPTED_DATA_INVALID:
    case CKR_ENCRYPTED_DATA_LEN_RANGE: return NTE_BAD_DATA;
    case CKR_HOST_MEMORY:
    case CKR_DEVICE_MEMORY: return NTE_NO_MEMORY;
    default: return NTE_FAIL;
  }
}

namespace {

thread_local std::optional<CkFailure> t_lastFailure;

// Every call of the module passes here: while the log is off, no line is made at all.
void Trace(CK_RV rv, const char* function) {
  if (!TraceMayBeOn()) return;
  char line[160];
  std::snprintf(line, sizeof line, "PKCS#11 %s = 0x%08lX%s%s", function, static_cast<unsigned long>(rv),
                rv == CKR_OK ? "" : " ", rv == CKR_OK ? "" : p11_kit_strerror(rv));
  AppendTraceLine(line);
}

}  // namespace

CkResult CkCheck(CK_RV rv, const CkCallSite& call) {
  Trace(rv, call.function);
  if (rv != CKR_OK) {
    SetLastCryptError(CryptErrorOf(rv));
    t_lastFailure = CkFailure{rv, call};
  }
  return {rv};
}

void CkCleanup(CK_RV rv, const CkCallSite& call) { Trace(rv, call.function); }

std::optional<CkFailure> LastCkFailure() { return t_lastFailure; }

}  // namespace quor::platform::crypto
