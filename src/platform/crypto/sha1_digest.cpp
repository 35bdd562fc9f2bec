#include "platform/crypto/sha1_digest.h"

#include "platform/handles/c_handle.h"

namespace quor::platform::crypto {

const EVP_MD* Sha1Digest() {
  static const CHandle<EVP_MD, &EVP_MD_free> fetched(EVP_MD_fetch(nullptr, "SHA1", nullptr));
  // Without a fetched one, the implicit look-up still works as it always did.
  return fetched ? fetched.get() : EVP_sha1();
}

}  // namespace quor::platform::crypto
