#pragma once
// One owner per OpenSSL handle: unique_ptr aliases that free with the library's own call.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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
using X509Ptr = std::unique_ptr<X509, OsslDeleter<&X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<&EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<&BIO_free_all>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OsslDeleter<&GENERAL_NAMES_free>>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OsslDeleter<&ASN1_BIT_STRING_free>>;
// Buffers OpenSSL allocates for the caller (i2d_*, ASN1_STRING_to_UTF8).
using OsslBytesPtr = std::unique_ptr<unsigned char, OsslDeleter<[](unsigned char* p) { OPENSSL_free(p); }>>;
using OsslTextPtr = std::unique_ptr<char, OsslDeleter<[](char* p) { OPENSSL_free(p); }>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<&EVP_MD_CTX_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<&EVP_PKEY_CTX_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OsslDeleter<&PKCS12_free>>;
using X509StackPtr =
    std::unique_ptr<STACK_OF(X509), OsslDeleter<[](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }>>;
using BignumPtr = std::unique_ptr<BIGNUM, OsslDeleter<&BN_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OsslDeleter<&X509_EXTENSION_free>>;
// Numbers derived from a secret: their words are wiped when they go.
using SecretBignumPtr = std::unique_ptr<BIGNUM, OsslDeleter<&BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslDeleter<&BN_CTX_free>>;
using BnMontCtxPtr = std::unique_ptr<BN_MONT_CTX, OsslDeleter<&BN_MONT_CTX_free>>;
using TsReqPtr = std::unique_ptr<TS_REQ, OsslDeleter<&TS_REQ_free>>;
using TsMsgImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, OsslDeleter<&TS_MSG_IMPRINT_free>>;
using X509AlgorPtr = std::unique_ptr<X509_ALGOR, OsslDeleter<&X509_ALGOR_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OsslDeleter<&PKCS7_free>>;
using TsTstInfoPtr = std::unique_ptr<TS_TST_INFO, OsslDeleter<&TS_TST_INFO_free>>;

}  // namespace quor::platform
