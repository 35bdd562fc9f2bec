#pragma once
// Certificate names as narrow text in the code page: one attribute's value, the X.500
// string form and the e-mail name. Every text is at most 1023 bytes, as a 1024-byte name
// buffer holds it, cut at a character boundary.
#include <openssl/x509.h>

#include <string>

namespace quor::cert {

inline constexpr std::size_t kMaxNameTextLength = 1023;

// The value of the first attribute with that NID, of any ASN.1 string type; empty when absent.
std::string NameAttributeText(const X509_NAME* name, int nid);
// "key=value" per attribute in encoded order, joined by ", " (" + " inside one RDN).
std::string X500NameText(const X509_NAME* name);
// The first e-mail entry of the alternative-name extension, else the name's e-mail attribute.
std::string EmailNameText(X509* cert, bool issuer);

}  // namespace quor::cert
