// A PKCS#11 module that prints on standard output, as some vendors' modules do, from its
// constructor and from C_GetFunctionList. It hands out the function list of the module that
// NOISY_PKCS11_TARGET names (SoftHSM2 in the tests), and fails when there is none.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void SayHello() { std::printf("noisy module: loaded\n"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  std::printf("noisy module: C_GetFunctionList\n");
  const char* target = std::getenv("NOISY_PKCS11_TARGET");
  // Kept loaded: the functions handed out live in it.
  void* module = target ? dlopen(target, RTLD_NOW | RTLD_LOCAL) : nullptr;
  auto forward = module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
  return forward ? forward(list) : CKR_GENERAL_ERROR;
}
