#include "cert/pubkey_crypt.h"

#include <vector>

#include "cert/cert_text.h"
#include "cert/sign_verify.h"
#include "core/base64.h"
#include "core/diag_log.h"
#include "platform/config/narrow_text.h"
#include "platform/crypto/provider.h"
#include "platform/os/failure.h"

namespace quor::cert {

namespace crypto = platform::crypto;

std::string PubKeyEncrypt(std::string_view certText, std::string_view text) {
  if (text.size() > kMaxPlainTextLength || certText.size() > kMaxCertTextLength) return {};
  auto cert = ParseCertText(certText);
  if (!cert) return {};
  auto spki = PublicKeyInfoDer(cert.get());
  if (!spki) return {};
  auto context =
      crypto::CryptAcquireContext(std::nullopt, std::nullopt, crypto::PROV_RSA_FULL, crypto::CRYPT_VERIFYCONTEXT);
  if (!context) return {};
  auto key = context->ImportPublicKeyInfo(*spki);
  // The ciphertext must fit the 1024-byte buffer the value is built in.
  if (!key || key->ModulusBits() > kMaxSignatureBytes * 8) return {};
  std::vector<std::uint8_t> ciphertext;
  if (!key->Encrypt({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ciphertext) ||
      ciphertext.empty() || ciphertext.size() > kMaxSignatureBytes)
    return {};
  return core::BytesToBase64Text(ciphertext, true);
}

std::string PriKeyDecrypt(const CUserCert& entry, std::string_view cipherText) {
  auto ciphertext = cipherText.size() > kMaxCipherTextLength ? std::nullopt : core::Base64TextToBytes(cipherText, true);
  if (!ciphertext) {
    platform::NoteFailure("bad-input",
                          "the data to decrypt is not an encrypted text in Base64 of the size a key takes");
    return {};
  }
  bool pair = entry.m_nCertCount == 2;
  const std::string& container = pair ? entry.m_strExChangeContainerName : entry.m_strContainerName;
  std::uint32_t keySpec = pair ? crypto::AT_KEYEXCHANGE : entry.m_dwKeySpec;
  auto context = crypto::CryptAcquireContext(platform::NarrowToWide(container),
                                             platform::NarrowToWide(entry.m_strProvName), entry.m_dwProvType, 0);
  if (!context) return {};
  core::CDiagLog().WriteLine(EntryTraceLine(entry));
  auto key = context->GetUserKey(keySpec);
  std::vector<std::uint8_t> plaintext;
  if (!key) {
    platform::NoteFailure("no-private-key", "the certificate's private key is not here");
    return {};
  }
  if (!key->Decrypt(*ciphertext, plaintext)) return {};
  std::string text(plaintext.begin(), plaintext.end());
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace quor::cert
