// The floor for one call at a time: a process that only reads a line, signs a SHA-1
// digest of it with OpenSSL (one context, made once) and writes a line back. Driven by
// one_at_a_time exactly like `quorapp script`, it shows what the pipe round trips and the
// machine's scheduling cost before any work of ours.
// Usage: bare_signer KEY.pem
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/handles/ossl.h"

using quor::platform::BioPtr;
using quor::platform::EvpPkeyPtr;
using quor::platform::PkeyCtxPtr;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_signer KEY.pem\n");
    return 2;
  }
  BioPtr in(BIO_new_file(argv[1], "r"));
  EvpPkeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  PkeyCtxPtr ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1) {
    std::fprintf(stderr, "bare_signer: %s: no usable RSA key\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> signature(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    unsigned char digest[20];
    std::size_t length = signature.size();
    if (EVP_Digest(line.data(), line.size(), digest, nullptr, EVP_sha1(), nullptr) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest, sizeof digest) != 1)
      return 1;
    std::printf("{\"id\":0,\"bytes\":%zu}\n", length);
    std::fflush(stdout);
  }
  return 0;
}
