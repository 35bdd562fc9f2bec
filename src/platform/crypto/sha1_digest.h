#pragma once
// SHA-1 as one object for the whole process. EVP_sha1() makes OpenSSL look the
// implementation up in its providers again on every use, which a signing call would
// otherwise pay twice (the hash and the signature's digest).
#include <openssl/evp.h>

namespace quor::platform::crypto {

const EVP_MD* Sha1Digest();

}  // namespace quor::platform::crypto
