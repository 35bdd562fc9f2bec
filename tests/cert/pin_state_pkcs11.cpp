// A PKCS#11 module that hands out the function list of the module PIN_STATE_PKCS11_TARGET
// names (SoftHSM2 in the tests), with the token's PIN in the state PIN_STATE_PKCS11 says,
// read at every call: SoftHSM2 itself never locks a PIN nor warns of a last try.
//   final    the token's flags add CKF_USER_PIN_FINAL_TRY
//   locked   the flags add CKF_USER_PIN_LOCKED, and a login is answered CKR_PIN_LOCKED
//   refuses  only the login is answered CKR_PIN_LOCKED, as a token that shows no flag does
// Unset, everything is the target's.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>

namespace {

CK_FUNCTION_LIST g_functions;
CK_C_GetTokenInfo g_getTokenInfo = nullptr;
CK_C_Login g_login = nullptr;

bool StateIs(const char* state) {
  const char* now = std::getenv("PIN_STATE_PKCS11");
  return now && std::strcmp(now, state) == 0;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  CK_RV rv = g_getTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  if (StateIs("final")) info->flags |= CKF_USER_PIN_FINAL_TRY;
  if (StateIs("locked")) info->flags |= CKF_USER_PIN_LOCKED;
  return rv;
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  if (StateIs("locked") || StateIs("refuses")) return CKR_PIN_LOCKED;
  return g_login(session, user, pin, length);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!g_getTokenInfo) {
    const char* target = std::getenv("PIN_STATE_PKCS11_TARGET");
    // Kept loaded: the functions handed out live in it.
    void* module = target ? dlopen(target, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto forward = module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST_PTR theirs = nullptr;
    if (!forward || forward(&theirs) != CKR_OK || !theirs) return CKR_GENERAL_ERROR;
    g_functions = *theirs;
    g_getTokenInfo = theirs->C_GetTokenInfo;
    g_login = theirs->C_Login;
    g_functions.C_GetTokenInfo = GetTokenInfo;
    g_functions.C_Login = Login;
  }
  *list = &g_functions;
  return CKR_OK;
}
