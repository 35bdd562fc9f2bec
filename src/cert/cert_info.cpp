#include "cert/cert_info.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "cert/cert_text.h"
#include "cert/name_text.h"
#include "platform/handles/ossl.h"
#include "platform/os/failure.h"
#include "platform/text/hex.h"

namespace quor::cert {

namespace {

// The serial number's content octets as the certificate encodes them (a leading zero
// byte included), in order.
std::string SerialText(const X509* cert) {
  unsigned char* der = nullptr;
  int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
  platform::OsslBytesPtr owner(der);
  // Negative on failure; the tag and the length octet come first, then the content.
  if (length < 2) return {};
  std::size_t offset = 2;
  if (der[1] & 0x80) offset += der[1] & 0x7F;
  if (offset > static_cast<std::size_t>(length)) return {};
  return platform::HexText({der + offset, static_cast<std::size_t>(length) - offset});
}

std::string SignatureAlgorithmText(const X509* cert) {
  int digest = NID_undef;
  if (!OBJ_find_sigid_algs(X509_get_signature_nid(cert), &digest, nullptr)) return {};
  switch (digest) {
    case NID_md2: return "RSA-MD2";
    case NID_md5: return "RSA-MD5";
    case NID_sha1: return "RSA-SHA1";
    default: return {};
  }
}

std::string LocalTimeText(const X509* cert, bool notAfter) {
  auto tm = CertLocalTime(cert, notAfter);
  if (!tm) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
  return text;
}

// The first key-usage byte plus 128 times the second.
std::string KeyUsageText(X509* cert) {
  int critical = 0;
  platform::BitStringPtr usage(
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, &critical, nullptr)));
  if (!usage) return {};
  const unsigned char* bytes = ASN1_STRING_get0_data(usage.get());
  int length = ASN1_STRING_length(usage.get());
  unsigned first = length > 0 ? bytes[0] : 0;
  unsigned second = length > 1 ? bytes[1] : 0;
  return std::to_string(first + 128 * second);
}

int NameNid(int type) {
  switch (type) {
    case 4:
    case 13: return NID_countryName;
    case 5:
    case 14: return NID_organizationName;
    case 6:
    case 15: return NID_organizationalUnitName;
    case 7:
    case 16: return NID_stateOrProvinceName;
    case 8:
    case 17: return NID_commonName;
    case 9:
    case 18: return NID_localityName;
    default: return NID_undef;
  }
}

}  // namespace

std::optional<std::tm> CertLocalTime(const X509* cert, bool notAfter) {
  const ASN1_TIME* t = notAfter ? X509_get0_notAfter(cert) : X509_get0_notBefore(cert);
  std::tm utc{};
  if (!t || !ASN1_TIME_to_tm(t, &utc)) return std::nullopt;
  std::time_t seconds = timegm(&utc);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::nullopt;
  return local;
}

std::string CertInfoByType(std::string_view certText, int type) {
  if (type < 1 || type > 21) return {};
  auto cert = ParseCertText(certText);
  if (!cert) return {};
  X509* x = cert.get();
  switch (type) {
    case 1: return std::to_string(X509_get_version(x));
    case 2: return SerialText(x);
    case 3: return SignatureAlgorithmText(x);
    case 10: return EmailNameText(x, true);
    case 11: return LocalTimeText(x, false);
    case 12: return LocalTimeText(x, true);
    case 19: return EmailNameText(x, false);
    case 20: return X500NameText(X509_get_subject_name(x));
    case 21: return KeyUsageText(x);
    default: return NameAttributeText(type < 13 ? X509_get_issuer_name(x) : X509_get_subject_name(x), NameNid(type));
  }
}

std::string CertExtensionByOid(std::string_view certText, std::string_view oid) {
  auto cert = ParseCertText(certText);
  if (!cert) return {};
  for (int i = 0; i < X509_get_ext_count(cert.get()); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(ext);
    int needed = OBJ_obj2txt(nullptr, 0, object, 1);
    if (needed <= 0) continue;
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
    text.resize(static_cast<std::size_t>(needed));
    if (text != oid) continue;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    const char* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
    std::string out(bytes, static_cast<std::size_t>(ASN1_STRING_length(value)));
    if (auto zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
    return out;
  }
  return {};
}

bool ValidateCertText(std::string_view certText, std::time_t now) {
  auto cert = certText.size() > kMaxCertTextLength ? nullptr : ParseCertText(certText);
  if (!cert) {
    platform::NoteFailure("bad-input", "the certificate text is not a certificate");
    return false;
  }
  if (X509_cmp_time(X509_get0_notBefore(cert.get()), &now) < 0 &&
      X509_cmp_time(X509_get0_notAfter(cert.get()), &now) > 0)
    return true;
  platform::NoteFailure("not-authenticated", "the certificate is not valid at this time");
  return false;
}

}  // namespace quor::cert
