#pragma once
// The three XML-signature operations the engine hands over to: signing a document with a
// user-list entry's key, verifying a signature document, and reading one of its fields.
#include <string>
#include <string_view>

#include "cert/user_cert.h"

namespace quor::xmlsig {

// The signature document over the normalised input, signed with the entry's key and
// carrying its certificate; empty text on any failure.
std::string SignDataXml(const cert::CUserCert& entry, std::string_view xml);

// True when the first reference's content matches its digest and the SignedInfo rebuilt
// from the values read verifies with the certificate in the document. The certificate
// itself is not judged.
bool VerifyDataXml(std::string_view document);

// One field of the document by type (1 content, 2 digest value, 3 signature value,
// 4 certificate, 5 digest method, 6 signature method); empty text for another type or a
// document that cannot be read. Nothing is verified.
std::string XmlSignatureInfo(std::string_view document, int type);

}  // namespace quor::xmlsig
