#include "support/test_certs.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/base64.h"

namespace quor::test {

EVP_PKEY* TestKey(int bits, int index) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, platform::EvpPkeyPtr> keys;
  std::lock_guard lock(mutex);
  auto& slot = keys[{bits, index}];
  if (!slot) slot.reset(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!slot) throw std::runtime_error("RSA key generation failed");
  return slot.get();
}

namespace {

void AddEntries(X509_NAME* name, const std::vector<NameEntry>& entries) {
  for (const auto& e : entries) {
    auto* bytes = reinterpret_cast<const unsigned char*>(e.value.data());
    if (!X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.type, bytes, static_cast<int>(e.value.size()), -1, 0))
      throw std::runtime_error("bad name entry " + e.field);
  }
}

void AddExtension(X509* cert, const Extension& e) {
  platform::X509ExtensionPtr ext;
  if (e.raw) {
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj(e.name.c_str(), 1), &ASN1_OBJECT_free);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(ASN1_OCTET_STRING_new(),
                                                                                &ASN1_OCTET_STRING_free);
    ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>(e.value.data()),
                          static_cast<int>(e.value.size()));
    ext.reset(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get()));
  } else {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ext.reset(X509V3_EXT_conf(nullptr, &ctx, e.name.c_str(), e.value.c_str()));
  }
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) throw std::runtime_error("bad extension " + e.name);
}

}  // namespace

std::vector<std::uint8_t> MakeCertDer(const CertSpec& spec) {
  platform::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), spec.version);
  platform::BignumPtr serial(BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr));
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
  std::time_t now = std::time(nullptr);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), spec.notBefore ? spec.notBefore : now - 86400);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), spec.notAfter ? spec.notAfter : now + 365 * 86400);
  AddEntries(X509_get_subject_name(cert.get()), spec.subject);
  AddEntries(X509_get_issuer_name(cert.get()), spec.issuer.empty() ? spec.subject : spec.issuer);
  X509_set_pubkey(cert.get(), spec.key);
  for (const auto& e : spec.extensions) AddExtension(cert.get(), e);
  EVP_PKEY* signer = spec.issuerKey ? spec.issuerKey : spec.key;
  if (!X509_sign(cert.get(), signer, spec.digest ? spec.digest : EVP_sha256()))
    throw std::runtime_error("certificate signing failed");
  unsigned char* der = nullptr;
  int length = i2d_X509(cert.get(), &der);
  platform::OsslBytesPtr owner(der);
  if (length <= 0) throw std::runtime_error("certificate encoding failed");
  return {der, der + length};
}

std::string CertTextOf(const std::vector<std::uint8_t>& der) {
  return core::BytesToBase64Text(der.data(), der.size(), false);
}

std::time_t LocalDayAt(int days, int hour, int minute, int second) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday += days;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void WriteKeyPem(const std::filesystem::path& path, EVP_PKEY* key, bool privateKey) {
  platform::BioPtr bio(BIO_new_file(path.c_str(), "w"));
  if (privateKey)
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PUBKEY(bio.get(), key);
}

std::string Base64Decode(const std::string& text) {
  auto bytes = core::Base64TextToBytes(text, false);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string Base64Encode(const std::string& bytes) {
  return core::BytesToBase64Text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false);
}

}  // namespace quor::test
