#pragma once
// One owner per OpenSSL handle: CHandle aliases that free with the library's own call.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/handles/c_handle.h"

namespace quor::platform {

using LibCtxPtr = CHandle<OSSL_LIB_CTX, &OSSL_LIB_CTX_free>;
using ProviderPtr = CHandle<OSSL_PROVIDER, &OSSL_PROVIDER_unload>;
using CipherPtr = CHandle<EVP_CIPHER, &EVP_CIPHER_free>;
using CipherCtxPtr = CHandle<EVP_CIPHER_CTX, &EVP_CIPHER_CTX_free>;
using X509Ptr = CHandle<X509, &X509_free>;
using EvpPkeyPtr = CHandle<EVP_PKEY, &EVP_PKEY_free>;
using BioPtr = CHandle<BIO, &BIO_free_all>;
using GeneralNamesPtr = CHandle<GENERAL_NAMES, &GENERAL_NAMES_free>;
using BitStringPtr = CHandle<ASN1_BIT_STRING, &ASN1_BIT_STRING_free>;
// Buffers OpenSSL allocates for the caller (i2d_*, ASN1_STRING_to_UTF8).
using OsslBytesPtr = CHandle<unsigned char, [](unsigned char* p) { OPENSSL_free(p); }>;
using OsslTextPtr = CHandle<char, [](char* p) { OPENSSL_free(p); }>;
using MdCtxPtr = CHandle<EVP_MD_CTX, &EVP_MD_CTX_free>;
using PkeyCtxPtr = CHandle<EVP_PKEY_CTX, &EVP_PKEY_CTX_free>;
using Pkcs12Ptr = CHandle<PKCS12, &PKCS12_free>;
using X509StackPtr = CHandle<STACK_OF(X509), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }>;
using BignumPtr = CHandle<BIGNUM, &BN_free>;
using X509ExtensionPtr = CHandle<X509_EXTENSION, &X509_EXTENSION_free>;
// Numbers derived from a secret: their words are wiped when they go.
using SecretBignumPtr = CHandle<BIGNUM, &BN_clear_free>;
using BnCtxPtr = CHandle<BN_CTX, &BN_CTX_free>;
using BnMontCtxPtr = CHandle<BN_MONT_CTX, &BN_MONT_CTX_free>;
using TsReqPtr = CHandle<TS_REQ, &TS_REQ_free>;
using TsMsgImprintPtr = CHandle<TS_MSG_IMPRINT, &TS_MSG_IMPRINT_free>;
using X509AlgorPtr = CHandle<X509_ALGOR, &X509_ALGOR_free>;
using Pkcs7Ptr = CHandle<PKCS7, &PKCS7_free>;
using TsTstInfoPtr = CHandle<TS_TST_INFO, &TS_TST_INFO_free>;

}  // namespace quor::platform
