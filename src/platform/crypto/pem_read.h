#pragma once
// The one way the component reads PEM it did not write. Given no pass-phrase callback,
// OpenSSL asks for an encrypted block's pass phrase on the terminal, or reads it from
// standard input where there is none: a page's call would hang, or eat the script host's
// next requests. These refuse every pass phrase, so an encrypted block does not load.
#include <openssl/bio.h>

#include "platform/handles/ossl.h"

namespace quor::platform {

// The first certificate block in `bio`; null when there is none or it is encrypted.
X509Ptr ReadPemCertificate(BIO* bio);
// The first private-key block in `bio`; null when there is none or it is encrypted.
EvpPkeyPtr ReadPemPrivateKey(BIO* bio);

}  // namespace quor::platform
