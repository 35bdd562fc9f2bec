#pragma once
// The two text forms every certificate operation shares: the certificate text (Base64 of
// the DER, no line breaks) and the CertID (SHA-1 of the DER in lowercase hexadecimal).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles/ossl.h"

namespace quor::cert {

inline constexpr std::size_t kMaxCertTextLength = 6000;
inline constexpr std::size_t kMaxCertIdLength = 256;
inline constexpr std::size_t kMaxPathLength = 256;

std::string CertTextFromDer(std::span<const std::uint8_t> der);
// The DER bytes; nullopt for empty text or text that does not decode.
std::optional<std::vector<std::uint8_t>> CertTextToDer(std::string_view certText);
// Parses DER as an X.509 certificate; null when it does not parse.
platform::X509Ptr ParseCertDer(std::span<const std::uint8_t> der);
// Decodes and parses a certificate text in one step.
platform::X509Ptr ParseCertText(std::string_view certText);

// The DER of the certificate's subject public key info, which the provider imports.
std::optional<std::vector<std::uint8_t>> PublicKeyInfoDer(X509* cert);

// The CertID of DER bytes, as the store computes it; a failure goes to the diagnostic log
// with the call that failed and gives nullopt.
std::optional<std::string> CertThumbprint(std::span<const std::uint8_t> der);

}  // namespace quor::cert
