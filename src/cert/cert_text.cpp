#include "cert/cert_text.h"

#include <climits>
#include <cstdio>

#include "core/base64.h"
#include "core/diag_log.h"
#include "platform/config/narrow_text.h"
#include "platform/crypto/cert_id.h"
#include "platform/crypto/provider.h"

namespace quor::cert {

namespace crypto = platform::crypto;

std::string CertTextFromDer(std::span<const std::uint8_t> der) {
  return core::BytesToBase64Text(der.data(), der.size(), false);
}

std::optional<std::vector<std::uint8_t>> CertTextToDer(std::string_view certText) {
  return core::Base64TextToBytes(certText, false);
}

platform::X509Ptr ParseCertDer(std::span<const std::uint8_t> der) {
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return platform::X509Ptr(nullptr);
  const unsigned char* p = der.data();
  return platform::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

platform::X509Ptr ParseCertText(std::string_view certText) {
  auto der = CertTextToDer(certText);
  if (!der) return platform::X509Ptr(nullptr);
  return ParseCertDer(*der);
}

std::optional<std::vector<std::uint8_t>> PublicKeyInfoDer(X509* cert) {
  unsigned char* der = nullptr;
  int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (length <= 0) return std::nullopt;
  platform::OsslBytesPtr owner(der);
  return std::vector<std::uint8_t>(der, der + length);
}

namespace {

// The trace line of a failed provider call: the message and the code, as "%0Xx" gives it.
void LogFailure(std::u16string_view message) {
  char code[16];
  std::snprintf(code, sizeof code, "%0Xx", static_cast<unsigned>(platform::LastCryptError()));
  core::CDiagLog().WriteLine(platform::WideToNarrow(message) + "(" + code + ")");
}

}  // namespace

std::optional<std::string> CertThumbprint(std::span<const std::uint8_t> der) {
  crypto::CertIdStep failed{};
  auto id = crypto::CertIdOf(der, &failed);
  if (id) return id;
  switch (failed) {
    case crypto::CertIdStep::NoData: core::CDiagLog().WriteLine(platform::WideToNarrow(u"pbCert失败")); break;
    case crypto::CertIdStep::AcquireContext: LogFailure(u"CryptAcquireContext失败"); break;
    case crypto::CertIdStep::CreateHash: LogFailure(u"CryptCreateHash失败"); break;
    case crypto::CertIdStep::HashData: LogFailure(u"CryptHashData失败"); break;
    case crypto::CertIdStep::GetHashValue: LogFailure(u"CryptGetHashParam失败"); break;
  }
  return std::nullopt;
}

}  // namespace quor::cert
