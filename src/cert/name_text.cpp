#include "cert/name_text.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string_view>

#include "platform/config/narrow_text.h"
#include "platform/handles/ossl.h"
#include "platform/text/codepage.h"
#include "platform/text/hex.h"

namespace quor::cert {

namespace {

// Unicode to narrow text of at most kMaxNameTextLength bytes, cut at the first zero
// character as a C string buffer would end it.
std::string WideToNameText(std::u16string wide) {
  if (auto zero = wide.find(u'\0'); zero != std::u16string::npos) wide.resize(zero);
  std::string narrow = platform::WideToNarrow(wide);
  while (narrow.size() > kMaxNameTextLength && !wide.empty()) {
    std::size_t excess = narrow.size() - kMaxNameTextLength;
    wide.resize(wide.size() - std::min(wide.size(), std::max<std::size_t>(1, excess / 4)));
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
    narrow = platform::WideToNarrow(wide);
  }
  return narrow;
}

std::u16string Asn1StringToWide(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    // Not a string type: shown as "#" and the hexadecimal of its bytes.
    std::string hex = platform::HexText(
        {ASN1_STRING_get0_data(value), static_cast<std::size_t>(std::max(0, ASN1_STRING_length(value)))},
        platform::HexCase::Upper);
    return u"#" + std::u16string(hex.begin(), hex.end());
  }
  platform::OsslBytesPtr owner(utf8);
  return platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length)));
}

struct AttributeKey {
  int nid;
  const char16_t* key;
};

// The platform's X.500 keys for the attribute types it names.
constexpr AttributeKey kX500Keys[] = {
    {NID_commonName, u"CN"},
    {NID_localityName, u"L"},
    {NID_organizationName, u"O"},
    {NID_organizationalUnitName, u"OU"},
    {NID_pkcs9_emailAddress, u"E"},
    {NID_countryName, u"C"},
    {NID_stateOrProvinceName, u"S"},
    {NID_streetAddress, u"STREET"},
    {NID_title, u"T"},
    {NID_givenName, u"G"},
    {NID_initials, u"I"},
    {NID_surname, u"SN"},
    {NID_domainComponent, u"DC"},
    {NID_serialNumber, u"SERIALNUMBER"},
    {NID_description, u"Description"},
    {NID_postalCode, u"PostalCode"},
    {NID_postOfficeBox, u"POBox"},
    {NID_telephoneNumber, u"Phone"},
    {NID_x121Address, u"X21Address"},
    {NID_dnQualifier, u"dnQualifier"},
    {NID_pkcs9_unstructuredName, u"UnstructuredName"},
    {NID_pkcs9_unstructuredAddress, u"UnstructuredAddress"},
};

std::u16string AttributeKeyText(const ASN1_OBJECT* type) {
  int nid = OBJ_obj2nid(type);
  for (const auto& k : kX500Keys)
    if (k.nid == nid && nid != NID_undef) return k.key;
  char oid[128];
  int needed = OBJ_obj2txt(oid, sizeof oid, type, 1);
  if (needed < 0 || needed >= static_cast<int>(sizeof oid)) return u"OID.";
  return u"OID." + platform::Utf8ToWide(oid);
}

// Values that would read ambiguously are quoted, inner quotes doubled.
std::u16string QuotedValue(const std::u16string& value) {
  bool quote = value.empty() || value.front() == u' ' || value.back() == u' ' ||
               value.find_first_of(u",+=\"\n<>#;") != std::u16string::npos;
  if (!quote) return value;
  std::u16string out = u"\"";
  for (char16_t c : value) {
    if (c == u'"') out += u'"';
    out += c;
  }
  return out + u"\"";
}

}  // namespace

std::string NameAttributeText(const X509_NAME* name, int nid) {
  if (!name) return {};
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  return WideToNameText(Asn1StringToWide(X509_NAME_ENTRY_get_data(entry)));
}

std::string X500NameText(const X509_NAME* name) {
  if (!name) return {};
  std::u16string text;
  int previousSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    int set = X509_NAME_ENTRY_set(entry);
    if (i > 0) text += set == previousSet ? u" + " : u", ";
    previousSet = set;
    text += AttributeKeyText(X509_NAME_ENTRY_get_object(entry));
    text += u'=';
    text += QuotedValue(Asn1StringToWide(X509_NAME_ENTRY_get_data(entry)));
  }
  return WideToNameText(std::move(text));
}

std::string EmailNameText(X509* cert, bool issuer) {
  if (!cert) return {};
  int extension = issuer ? NID_issuer_alt_name : NID_subject_alt_name;
  platform::GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, extension, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), i);
    if (g->type == GEN_EMAIL) return WideToNameText(Asn1StringToWide(g->d.rfc822Name));
  }
  return NameAttributeText(issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert), NID_pkcs9_emailAddress);
}

}  // namespace quor::cert
