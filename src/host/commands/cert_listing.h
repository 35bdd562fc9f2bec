#pragma once
// How the store and token commands show a certificate and the names around it.
#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "platform/crypto/cert_store.h"

namespace quor::host {

// One line on standard output, flushed.
void Print(const std::string& line);
std::string KeySpecName(std::uint32_t spec);
// Names from files and tokens may hold control characters; they are shown escaped, never
// sent to the terminal as they are.
std::string Printable(const std::string& utf8);
std::string NameText(X509_NAME* name);
std::string TimeText(const ASN1_TIME* t);

// The CertID line, then subject, key information and validity, indented by `indent`.
void PrintCertificate(const std::string& certId, const platform::crypto::StoredCertificate& cert,
                      const std::string& indent = "");

}  // namespace quor::host
