#include "cert/sign_verify.h"

#include <algorithm>
#include <vector>

#include "cert/cert_text.h"
#include "core/base64.h"
#include "platform/config/narrow_text.h"
#include "platform/crypto/provider.h"
#include "platform/files/piece_reader.h"
#include "platform/os/failure.h"

namespace quor::cert {

namespace crypto = platform::crypto;

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unique_ptr<crypto::ProviderContext> VerifyContext() {
  return crypto::CryptAcquireContext(std::nullopt, std::nullopt, crypto::PROV_RSA_FULL, crypto::CRYPT_VERIFYCONTEXT);
}

// Checks a signature value against the certificate's public key over the data `feed` hashes.
template <class Feed>
bool VerifyWith(std::string_view certText, std::string_view signValue, Feed&& feed) {
  if (signValue.empty() || certText.size() > kMaxCertTextLength) {
    platform::NoteFailure("bad-input",
                          signValue.empty() ? "the signature value is empty" : "the certificate is too long");
    return false;
  }
  auto signature = core::Base64TextToBytes(signValue, true);
  if (!signature || signature->size() > kMaxSignatureBytes) {
    platform::NoteFailure("bad-input", "the signature value is not a signature in Base64");
    return false;
  }
  auto cert = ParseCertText(certText);
  if (!cert) {
    platform::NoteFailure("bad-input", "the certificate text is not a certificate");
    return false;
  }
  auto spki = PublicKeyInfoDer(cert.get());
  if (!spki) return false;
  auto context = VerifyContext();
  if (!context) return false;
  auto key = context->ImportPublicKeyInfo(*spki);
  if (!key || key->ModulusBits() > kMaxSignatureBytes * 8) return false;
  auto hash = context->CreateHash(crypto::CALG_SHA1);
  if (!hash || !feed(*hash)) return false;
  if (key->VerifySignature(*hash, *signature)) return true;
  platform::NoteFailure("not-authenticated", "the signature does not match the data and the certificate");
  return false;
}

bool HashText(crypto::HashObject& hash, std::string_view text) { return text.empty() || hash.HashData(Bytes(text)); }

bool HashFile(platform::PieceReader& file, crypto::HashObject& hash) {
  return file.ForEachPiece([&](std::span<const std::uint8_t> piece) { return hash.HashData(piece); });
}

}  // namespace

std::string SignHashed(const CUserCert& entry, const HashFeed& feed, const HashInspector& beforeSigning) {
  auto context = crypto::CryptAcquireContext(platform::NarrowToWide(entry.m_strContainerName),
                                             platform::NarrowToWide(entry.m_strProvName), entry.m_dwProvType, 0);
  if (!context) return {};
  auto hash = context->CreateHash(entry.m_dwHashAlg);
  if (!hash || !feed(*hash)) return {};
  if (beforeSigning) beforeSigning(*hash);
  auto key = context->GetUserKey(entry.m_dwKeySpec);
  if (!key) {
    platform::NoteFailure("no-private-key", "the certificate's private key is not here");
    return {};
  }
  std::vector<std::uint8_t> signature;
  if (!key->SignHash(*hash, signature) || signature.empty() || signature.size() > kMaxSignatureBytes) return {};
  return core::BytesToBase64Text(signature, true);
}

std::string SignData(const CUserCert& entry, std::string_view text) {
  return SignHashed(entry, [&](crypto::HashObject& hash) { return HashText(hash, text); });
}

std::string SignFile(const CUserCert& entry, std::string_view path, const platform::FileScope& files) {
  if (path.size() > kMaxPathLength) return {};
  platform::PieceReader file(files, path);
  if (!file.IsOpen()) return {};
  return SignHashed(entry, [&](crypto::HashObject& hash) { return HashFile(file, hash); });
}

bool VerifyData(std::string_view certText, std::string_view text, std::string_view signValue) {
  return VerifyWith(certText, signValue, [&](crypto::HashObject& hash) { return HashText(hash, text); });
}

bool VerifyFile(std::string_view certText, std::string_view path, std::string_view signValue,
                const platform::FileScope& files) {
  if (path.size() > kMaxPathLength || signValue.empty()) return false;
  platform::PieceReader file(files, path);
  if (!file.IsOpen()) return false;
  return VerifyWith(certText, signValue, [&](crypto::HashObject& hash) { return HashFile(file, hash); });
}

std::string DigestData(std::string_view text) {
  auto context = VerifyContext();
  if (!context) return {};
  auto hash = context->CreateHash(crypto::CALG_SHA1);
  std::vector<std::uint8_t> digest;
  if (!hash || !HashText(*hash, text) || !hash->GetHashValue(digest) || digest.size() != 20) return {};
  return core::BytesToBase64Text(digest, false);
}

}  // namespace quor::cert
