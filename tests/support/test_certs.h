#pragma once
// Certificates made at test time with OpenSSL: any key, names of any ASN.1 string type,
// validity relative to now, any signature digest and extensions.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/handles/ossl.h"

namespace quor::test {

// RSA keys made once per process: `index` tells apart keys of the same size.
EVP_PKEY* TestKey(int bits, int index = 0);

struct NameEntry {
  std::string field;  // "CN", "O", or a dotted OID
  std::string value;  // bytes in the form `type` takes (UTF-8 for MBSTRING_UTF8)
  int type = MBSTRING_UTF8;
};

struct Extension {
  std::string name;   // as for X509V3_EXT_conf ("keyUsage"), or a dotted OID for `der`
  std::string value;  // configuration text, or the raw DER of the value
  bool raw = false;
};

struct CertSpec {
  EVP_PKEY* key = nullptr;        // the subject key
  EVP_PKEY* issuerKey = nullptr;  // signer; the subject key when null
  std::vector<NameEntry> subject{{"CN", "Test"}};
  std::vector<NameEntry> issuer;  // the subject when empty
  std::time_t notBefore = 0;      // absolute times; 0: now - 1 day and now + 365 days
  std::time_t notAfter = 0;
  const EVP_MD* digest = nullptr;  // SHA-256 when null
  long version = 2;
  std::vector<std::uint8_t> serial{0x01, 0x02, 0x03};
  std::vector<Extension> extensions;
};

std::vector<std::uint8_t> MakeCertDer(const CertSpec& spec);
std::string CertTextOf(const std::vector<std::uint8_t>& der);

// Local time `days` from today at the given hour.
std::time_t LocalDayAt(int days, int hour, int minute = 0, int second = 0);

void WriteKeyPem(const std::filesystem::path& path, EVP_PKEY* key, bool privateKey);
std::string Base64Decode(const std::string& text);
std::string Base64Encode(const std::string& bytes);

}  // namespace quor::test
