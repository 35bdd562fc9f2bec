#include "platform/crypto/test_identity.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "platform/crypto/key_container.h"
#include "platform/crypto/personal_store.h"
#include "platform/crypto/provider.h"
#include "platform/os/out_param.h"

namespace quor::platform::crypto {
namespace {

constexpr long kValidDays = 365;

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

X509Ptr SelfSigned(EVP_PKEY* key, const std::string& cn, const char* keyUsage) {
  X509Ptr cert(X509_new());
  BignumPtr serial(BN_new());
  if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  auto text = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); };
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text(cn), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, text(kTestIdentityLabel), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) ||
      X509_set_pubkey(cert.get(), key) != 1)
    return nullptr;
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), NID_key_usage, keyUsage) ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_netscape_comment, "QuorApp test identity: not issued by any authority"))
    return nullptr;
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

struct Planned {
  std::uint32_t keySpec;
  const char* keyUsage;
};

}  // namespace

std::vector<AddedCertificate> MakeTestIdentity(const std::string& commonNameUtf8, bool pair, std::string* error) {
  if (commonNameUtf8.empty() || commonNameUtf8.size() > 64) {
    SetIfWanted(error, "the common name must be 1 to 64 bytes");
    return {};
  }
  const std::vector<Planned> plan =
      pair ? std::vector<Planned>{{AT_SIGNATURE, "critical,digitalSignature,nonRepudiation"},
                                  {AT_KEYEXCHANGE, "critical,keyEncipherment,dataEncipherment"}}
           : std::vector<Planned>{
                 {AT_KEYEXCHANGE, "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"}};
  const std::optional<std::u16string> fresh = NewContainerName();
  if (!fresh) {
    SetIfWanted(error, kNoContainerName);
    return {};
  }
  const std::u16string& container = *fresh;
  std::vector<AddedCertificate> added;
  for (const Planned& p : plan) {
    EvpPkeyPtr key(EVP_RSA_gen(2048));
    X509Ptr cert = key ? SelfSigned(key.get(), commonNameUtf8, p.keyUsage) : nullptr;
    ERR_clear_error();
    std::optional<AddedCertificate> one;
    if (!cert) {
      SetIfWanted(error, "cannot make the certificate (is the common name valid UTF-8?)");
    } else {
      one = AddToStore(cert.get(), key.get(), container, p.keySpec, error);
    }
    if (!one) {
      // All or nothing: take out what this identity already put in.
      for (const AddedCertificate& a : added) {
        RemoveCertificate(a.certId, nullptr);
        RemoveContainerKey(container, a.keySpec);
      }
      return {};
    }
    added.push_back(std::move(*one));
  }
  return added;
}

}  // namespace quor::platform::crypto
