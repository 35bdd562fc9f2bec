#pragma once
// The identical operation every signing floor and reference of the benchmarks makes: one
// RSA key read from a PEM file, one signing context made once and reused, and per call a
// PKCS#1 v1.5 signature over the SHA-1 DigestInfo of a message, as SignedData signs. The
// answer helpers give the floors an answer of the host's own size and shape.
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles/ossl.h"

namespace quor::bench {

class PemSigner {
 public:
  // Throws std::runtime_error when the file holds no RSA key that can sign.
  explicit PemSigner(const std::string& path) {
    platform::BioPtr in(BIO_new_file(path.c_str(), "r"));
    m_key.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    m_ctx.reset(m_key ? EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr) : nullptr);
    if (!m_ctx || EVP_PKEY_sign_init(m_ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(m_ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(m_ctx.get(), EVP_sha1()) != 1)
      throw std::runtime_error(path + ": no usable RSA key");
    m_signature.resize(static_cast<std::size_t>(EVP_PKEY_get_size(m_key.get())));
  }

  // The signature of `message`; valid until the next call. Throws when OpenSSL fails.
  const std::vector<unsigned char>& Sign(std::string_view message) {
    unsigned char digest[20];
    std::size_t length = m_signature.size();
    if (EVP_Digest(message.data(), message.size(), digest, nullptr, EVP_sha1(), nullptr) != 1 ||
        EVP_PKEY_sign(m_ctx.get(), m_signature.data(), &length, digest, sizeof digest) != 1)
      throw std::runtime_error("RSA signing failed");
    m_signature.resize(length);
    return m_signature;
  }

 private:
  platform::EvpPkeyPtr m_key;
  platform::PkeyCtxPtr m_ctx;
  std::vector<unsigned char> m_signature;
};

inline std::string Base64(const std::vector<unsigned char>& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The host's answer to the JSON-RPC request `request` with a text result, in the host's
// order of members, the request's id copied over (the digits after the first "id":).
inline std::string JsonRpcAnswer(std::string_view request, std::string_view result) {
  std::string_view id = "0";
  if (auto at = request.find("\"id\":"); at != std::string_view::npos) {
    auto start = at + 5;
    auto end = request.find_first_not_of("0123456789", start);
    if (end != start) id = request.substr(start, end == std::string_view::npos ? end : end - start);
  }
  std::string answer;
  answer.reserve(result.size() + id.size() + 40);
  answer.append("{\"id\":").append(id).append(",\"jsonrpc\":\"2.0\",\"result\":\"").append(result).append("\"}");
  return answer;
}

}  // namespace quor::bench
