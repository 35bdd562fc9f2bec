#include "platform/crypto/software_key.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <iterator>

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
      const auto own =
          std::find_if(m_idle.rbegin(), m_idle.rend(),
                       [me = std::this_thread::get_id()](const auto& idle) { return idle.lastUser == me; });
      auto taken = own != m_idle.rend() ? std::prev(own.base()) : std::prev(m_idle.end());
      PkeyCtxPtr ctx = std::move(taken->ctx);
      m_idle.erase(taken);
      return ctx;
    }
  }
  // The context keeps the copy; without one (no memory for it) it signs with the key itself.
  EvpPkeyPtr copy(EVP_PKEY_dup(m_key.get()));
  PkeyCtxPtr ctx = NewPkcs1Ctx(copy ? copy.get() : m_key.get(), EVP_PKEY_sign_init);
  if (!ctx || EVP_PKEY_CTX_set_signature_md(ctx.get(), Sha1Digest()) != 1) return nullptr;
  return ctx;
}

void SoftwareKey::ReturnSignContext(PkeyCtxPtr ctx) {
  std::lock_guard guard(m_lock);
  if (m_idle.size() < kMaxIdleContexts) m_idle.push_back({std::this_thread::get_id(), std::move(ctx)});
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
