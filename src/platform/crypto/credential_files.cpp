#include "platform/crypto/credential_files.h"

#include <openssl/err.h>

#include <string_view>
#include <vector>

#include "platform/crypto/pem_read.h"
#include "platform/os/out_param.h"

namespace quor::platform::crypto {
namespace {

bool LooksLikePem(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find("-----BEGIN ") != std::string_view::npos;
}

BioPtr MemoryBio(std::span<const std::uint8_t> bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace

X509Ptr ParseCertificateFile(std::span<const std::uint8_t> bytes, std::string* error) {
  X509Ptr cert;
  if (bytes.size() <= 1024 * 1024) {
    if (LooksLikePem(bytes)) {
      if (BioPtr bio = MemoryBio(bytes)) cert = ReadPemCertificate(bio.get());
    } else {
      const unsigned char* p = bytes.data();
      cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
      if (cert && p != bytes.data() + bytes.size()) cert.reset();
    }
  }
  ERR_clear_error();
  if (!cert) SetIfWanted(error, "not a certificate (PEM or DER)");
  return cert;
}

EvpPkeyPtr ParsePrivateKeyFile(std::span<const std::uint8_t> bytes, std::string* error) {
  EvpPkeyPtr key;
  if (bytes.size() <= 1024 * 1024) {
    if (LooksLikePem(bytes)) {
      if (BioPtr bio = MemoryBio(bytes)) key = ReadPemPrivateKey(bio.get());
    } else {
      const unsigned char* p = bytes.data();
      key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
    }
  }
  ERR_clear_error();
  if (!key) SetIfWanted(error, "not an unencrypted private key (PEM or DER)");
  return key;
}

std::vector<std::uint8_t> CertificateDer(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0) return {};
  OsslBytesPtr owner(der);
  return {der, der + len};
}

bool KeyMatchesCertificate(EVP_PKEY* key, X509* cert) {
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  bool match = key && pub && EVP_PKEY_eq(pub, key) == 1;
  ERR_clear_error();
  return match;
}

}  // namespace quor::platform::crypto
