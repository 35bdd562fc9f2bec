#pragma once
// Certificates and private keys as people hand them over: PEM or DER files.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/handles/ossl.h"

namespace quor::platform::crypto {

// The first certificate of a PEM text, or a whole DER certificate; null with a reason.
X509Ptr ParseCertificateFile(std::span<const std::uint8_t> bytes, std::string* error);

// An unencrypted private key, PEM (PKCS#8 or PKCS#1) or DER; null with a reason. Never
// asks for a password.
EvpPkeyPtr ParsePrivateKeyFile(std::span<const std::uint8_t> bytes, std::string* error);

// The DER of a parsed certificate.
std::vector<std::uint8_t> CertificateDer(X509* cert);

// True when the key is the private half of the certificate's public key.
bool KeyMatchesCertificate(EVP_PKEY* key, X509* cert);

}  // namespace quor::platform::crypto
