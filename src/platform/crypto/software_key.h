#pragma once
// A private RSA key of the software provider together with the signing contexts made for
// it. Setting a context up (PKCS#1 padding, SHA-1) costs more than the rest of a call
// around the signature, so each is set up once and then only signs. A call takes a context
// for itself and gives it back when done: no context is ever in two threads at once, and
// all of them go when the key goes. Each context signs with a copy of the key of its own,
// so that threads signing at once share no key object (its lock, its blinding, its
// Montgomery values), and a thread gets back the context it used last, whose blinding is
// then its own.
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/handles/ossl.h"

namespace quor::platform::crypto {

// A context for `key` set up by `init` (EVP_PKEY_sign_init and the like) with PKCS#1 v1.5
// padding; null when OpenSSL refuses.
PkeyCtxPtr NewPkcs1Ctx(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*));

class SoftwareKey {
 public:
  explicit SoftwareKey(EvpPkeyPtr key) : m_key(std::move(key)) { m_idle.reserve(kMaxIdleContexts); }
  SoftwareKey(const SoftwareKey&) = delete;
  SoftwareKey& operator=(const SoftwareKey&) = delete;

  EVP_PKEY* Pkey() const { return m_key.get(); }

  // PKCS#1 v1.5 signature of a SHA-1 digest, most significant byte first, into `out`
  // (EVP_PKEY_get_size bytes); its length in *outLen. False when OpenSSL fails.
  bool SignDigest(std::span<const std::uint8_t> digest, std::span<std::uint8_t> out, std::size_t* outLen);

 private:
  PkeyCtxPtr TakeSignContext();
  void ReturnSignContext(PkeyCtxPtr ctx);

  // More threads than this rarely sign with one key at once; contexts beyond it are freed
  // after their call instead of kept.
  static constexpr std::size_t kMaxIdleContexts = 16;

  struct IdleContext {
    std::thread::id lastUser;
    PkeyCtxPtr ctx;
  };

  // Declared first, so that the contexts, which may hold references to it, go before it.
  EvpPkeyPtr m_key;
  std::mutex m_lock;
  std::vector<IdleContext> m_idle;
};

}  // namespace quor::platform::crypto
