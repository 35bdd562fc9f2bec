// Reading a time-stamp token: the PKCS#7 signedData around a TSTInfo, its genTime and the
// certificate of its first signer, once that signer's signature verified.
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <array>

#include "core/base64.h"
#include "platform/handles/ossl.h"
#include "tsa/ts_client.h"

namespace quor::tsa {

namespace {

// The signed content is read in pieces of this size, so that the digest BIOs in the chain
// see all of it.
constexpr std::size_t kContentPiece = 4096;

// The genTime as the characters a terminated buffer would hold: up to a zero byte, if any.
std::optional<std::string> TimeText(const TS_TST_INFO* info) {
  const ASN1_GENERALIZEDTIME* genTime = TS_TST_INFO_get_time(info);
  if (!genTime) return std::nullopt;
  const int length = ASN1_STRING_length(genTime);
  if (length < 0 || static_cast<std::size_t>(length) > CTsClient::kMaxTimeTextBytes) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(genTime)), static_cast<std::size_t>(length));
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

// Until the source ends: a count of 0, or -1 from an empty memory source.
void ReadThrough(BIO* content) {
  std::array<unsigned char, kContentPiece> piece;
  while (BIO_read(content, piece.data(), static_cast<int>(piece.size())) > 0) {
  }
}

std::optional<std::vector<std::uint8_t>> CertDer(X509* cert) {
  const int length = i2d_X509(cert, nullptr);
  if (length <= 0 || static_cast<std::size_t>(length) > CTsClient::kMaxTokenBytes) return std::nullopt;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509(cert, &out) != length) return std::nullopt;
  return der;
}

}  // namespace

std::optional<TsTokenFields> CTsClient::ParseTsToken(std::span<const std::uint8_t> token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return std::nullopt;

  const unsigned char* next = token.data();
  platform::Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &next, static_cast<long>(token.size())));
  // Bytes after the ContentInfo would be outside everything the signature covers.
  if (!pkcs7 || next != token.data() + token.size()) return std::nullopt;

  // Checks that it is signedData with an attached id-smime-ct-TSTInfo that decodes.
  platform::TsTstInfoPtr info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
  if (!info) return std::nullopt;
  auto timeText = TimeText(info.get());
  if (!timeText) return std::nullopt;

  platform::BioPtr content(PKCS7_dataInit(pkcs7.get(), nullptr));
  if (!content) return std::nullopt;
  ReadThrough(content.get());

  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) <= 0) return std::nullopt;
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  // Both belong to the token.
  X509* signerCert = PKCS7_cert_from_signer_info(pkcs7.get(), signer);
  if (!signerCert || PKCS7_signatureVerify(content.get(), pkcs7.get(), signer, signerCert) != 1) return std::nullopt;

  auto der = CertDer(signerCert);
  if (!der) return std::nullopt;
  return TsTokenFields{std::move(*timeText), std::move(*der)};
}

std::optional<TsTokenFields> ParseTsTokenText(std::string_view tokenText) {
  std::array<unsigned char, CTsClient::kMaxTokenBytes> token;
  std::size_t length = 0;
  if (!core::Base64TextToBytes(tokenText, token.data(), token.size(), &length, false)) return std::nullopt;
  return CTsClient::ParseTsToken({token.data(), length});
}

}  // namespace quor::tsa
