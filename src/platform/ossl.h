#pragma once
// One owner per OpenSSL handle: unique_ptr aliases that free with the library's own call.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>

namespace quor::platform {

template <auto FreeFn>
struct OsslDeleter {
  template <class T>
  void operator()(T* p) const noexcept {
    FreeFn(p);
  }
};

using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, OsslDeleter<&OSSL_LIB_CTX_free>>;
using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, OsslDeleter<&OSSL_PROVIDER_unload>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OsslDeleter<&EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslDeleter<&EVP_CIPHER_CTX_free>>;

}  // namespace quor::platform
