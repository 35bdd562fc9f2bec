#pragma once
// RSA PKCS#1 v1.5 encryption of short texts to a certificate's public key and decryption
// with the private key behind a user-list entry. Ciphertexts cross as Base64 text most
// significant byte first; the provider keeps them least significant byte first.
#include <string>
#include <string_view>

#include "cert/user_cert.h"

namespace quor::cert {

inline constexpr std::size_t kMaxPlainTextLength = 256;
inline constexpr std::size_t kMaxCipherTextLength = 1024;

std::string PubKeyEncrypt(std::string_view certText, std::string_view text);
// A pair decrypts with its exchange key; the plaintext ends at its first zero byte.
std::string PriKeyDecrypt(const CUserCert& entry, std::string_view cipherText);

}  // namespace quor::cert
