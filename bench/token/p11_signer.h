#pragma once
// A bare PKCS#11 signer: one module load, one session, one login, and per call a SHA-1
// hash with OpenSSL and C_SignInit + C_Sign (CKM_RSA_PKCS) over its DigestInfo, as a
// certificate control signing one text at a time does. Shared by the raw loop and the pipe
// signer, so that both make the identical calls.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/p11_session.h"

namespace quor::bench {

class P11Signer {
 public:
  // Logs in with `pin` on the token labelled `token` and finds the private key `keyLabel`.
  P11Signer(const std::string& module, const std::string& token, const std::string& keyLabel, const char* pin)
      : m_module(module), m_session(m_module, m_module.SlotOfToken(token), 0) {
    m_session.Login(pin);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    m_key = m_session.FindOne(
        {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_LABEL, const_cast<char*>(keyLabel.data()), keyLabel.size()}});
  }

  // The signature of `message`; valid until the next call. Throws test::P11Error.
  const std::vector<CK_BYTE>& Sign(const std::string& message) {
    std::vector<CK_BYTE> info = Sha1DigestInfo(message);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    m_signature.resize(1024);
    CK_ULONG size = m_signature.size();
    test::P11Check(m_module->C_SignInit(m_session.Handle(), &mechanism, m_key), "C_SignInit");
    test::P11Check(m_module->C_Sign(m_session.Handle(), info.data(), info.size(), m_signature.data(), &size), "C_Sign");
    m_signature.resize(size);
    return m_signature;
  }

 private:
  // DER of DigestInfo { AlgorithmIdentifier { sha1, NULL }, OCTET STRING (20 bytes) } up to
  // the hash itself, which CKM_RSA_PKCS expects the caller to have put in front of it.
  static std::vector<CK_BYTE> Sha1DigestInfo(const std::string& message) {
    static constexpr unsigned char kPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                                0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    std::vector<CK_BYTE> info(kPrefix, kPrefix + sizeof kPrefix);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(message.data(), message.size(), hash, &size, EVP_sha1(), nullptr) || size != 20)
      throw test::P11Error("SHA-1 failed");
    info.insert(info.end(), hash, hash + size);
    return info;
  }

  test::P11Module m_module;
  test::P11Session m_session;
  CK_OBJECT_HANDLE m_key = CK_INVALID_HANDLE;
  std::vector<CK_BYTE> m_signature;
};

}  // namespace quor::bench
