#include "platform/crypto/software_key.h"

#include <openssl/rsa.h>

#include "platform/crypto/sha1_digest.h"

namespace quor::platform::crypto {

PkeyCtxPtr NewPkcs1Ctx(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return nullptr;
  return ctx;
}

PkeyCtxPtr SoftwareKey::TakeSignContext() {
  {
    std::lock_guard guard(m_lock);
    if (!m_idle.empty()) {
      PkeyCtxPtr ctx = std::move(m_idle.back());
      m_idle.pop_back();
      return ctx;
    }
  }
  PkeyCtxPtr ctx = NewPkcs1Ctx(m_key.get(), EVP_PKEY_sign_init);
  if (!ctx || EVP_PKEY_CTX_set_signature_md(ctx.get(), Sha1Digest()) != 1) return nullptr;
  return ctx;
}

void SoftwareKey::ReturnSignContext(PkeyCtxPtr ctx) {
  std::lock_guard guard(m_lock);
  if (m_idle.size() < kMaxIdleContexts) m_idle.push_back(std::move(ctx));
}

bool SoftwareKey::SignDigest(std::span<const std::uint8_t> digest, std::span<std::uint8_t> out, std::size_t* outLen) {
  PkeyCtxPtr ctx = TakeSignContext();
  if (!ctx) return false;
  *outLen = out.size();
  // A context that failed once is not trusted again.
  if (EVP_PKEY_sign(ctx.get(), out.data(), outLen, digest.data(), digest.size()) != 1) return false;
  ReturnSignContext(std::move(ctx));
  return true;
}

}  // namespace quor::platform::crypto
