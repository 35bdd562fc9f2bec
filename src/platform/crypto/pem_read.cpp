#include "platform/crypto/pem_read.h"

#include <openssl/pem.h>

namespace quor::platform {
namespace {

int RefusePassphrase(char*, int, int, void*) { return -1; }

}  // namespace

X509Ptr ReadPemCertificate(BIO* bio) { return X509Ptr(PEM_read_bio_X509(bio, nullptr, RefusePassphrase, nullptr)); }

EvpPkeyPtr ReadPemPrivateKey(BIO* bio) {
  return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio, nullptr, RefusePassphrase, nullptr));
}

}  // namespace quor::platform
