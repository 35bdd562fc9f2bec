#pragma once
// PKCS#12 files, the form in which certification authorities hand out software
// certificates. Files from older tools (RC2 or Triple-DES with SHA-1) read as well as
// current ones (AES with PBKDF2).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/handles/ossl.h"
#include "platform/text/secret_string.h"

namespace quor::platform::crypto {

struct Pkcs12Contents {
  EvpPkeyPtr key;
  X509Ptr cert;            // the certificate of the key
  std::size_t chainCount;  // other certificates in the file (not imported)
};

// Null with a reason: a wrong password, a file that is not PKCS#12, one without a key or
// without the key's certificate.
std::optional<Pkcs12Contents> ReadPkcs12(std::span<const std::uint8_t> bytes, const SecretString& password,
                                         std::string* error);

}  // namespace quor::platform::crypto
