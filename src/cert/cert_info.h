#pragma once
// Fields of a certificate text by numbered information type, extension values by OID,
// and the acceptance check for a certificate text.
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quor::cert {

// Types 1 to 21; empty for another type or a certificate text that does not parse.
std::string CertInfoByType(std::string_view certText, int type);

// The DER inside the first extension whose OID text equals `oid`, as narrow text up to its
// first zero byte; empty when there is none.
std::string CertExtensionByOid(std::string_view certText, std::string_view oid);

// True for a certificate text of at most 6000 characters that parses and whose validity
// period includes `now`.
bool ValidateCertText(std::string_view certText, std::time_t now);

// The validity start or end as the machine's local time.
std::optional<std::tm> CertLocalTime(const X509* cert, bool notAfter);

}  // namespace quor::cert
