#include "platform/crypto/rsa_objects.h"

#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>

#include "platform/crypto/sha1_digest.h"
#include "platform/crypto/software_key.h"

namespace quor::platform::crypto {
namespace {

class Sha1Hash final : public HashObject {
 public:
  Sha1Hash() : m_ctx(EVP_MD_CTX_new()) {
    if (m_ctx && EVP_DigestInit_ex(m_ctx.get(), Sha1Digest(), nullptr) != 1) m_ctx.reset();
  }
  bool Ready() const { return m_ctx != nullptr; }

  bool HashData(std::span<const std::uint8_t> data) override {
    if (m_finished) {
      SetLastCryptError(NTE_BAD_HASH_STATE);
      return false;
    }
    if (data.empty()) return true;
    if (EVP_DigestUpdate(m_ctx.get(), data.data(), data.size()) != 1) {
      SetLastCryptError(NTE_FAIL);
      return false;
    }
    return true;
  }

  bool GetHashValue(std::vector<std::uint8_t>& value) override {
    if (!m_finished) {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      if (EVP_DigestFinal_ex(m_ctx.get(), md, &len) != 1) {
        SetLastCryptError(NTE_FAIL);
        return false;
      }
      m_value.assign(md, md + len);
      m_finished = true;
    }
    value = m_value;
    return true;
  }

 private:
  MdCtxPtr m_ctx;
  bool m_finished = false;
  std::vector<std::uint8_t> m_value;
};

// The digest a key operation signs or checks; only SHA-1 is offered.
bool DigestOf(HashObject& hash, std::vector<std::uint8_t>& digest) {
  if (hash.AlgId() != CALG_SHA1) {
    SetLastCryptError(NTE_BAD_ALGID);
    return false;
  }
  return hash.GetHashValue(digest);
}

bool IsRsa(EVP_PKEY* key) { return EVP_PKEY_is_a(key, "RSA") == 1; }

class RsaPublicKey final : public PublicKey {
 public:
  explicit RsaPublicKey(EvpPkeyPtr key) : m_key(std::move(key)) {}

  std::size_t ModulusBits() const override { return static_cast<std::size_t>(EVP_PKEY_get_bits(m_key.get())); }

  bool VerifySignature(HashObject& hash, std::span<const std::uint8_t> signature) override {
    std::vector<std::uint8_t> digest;
    if (!DigestOf(hash, digest)) return false;
    std::vector<std::uint8_t> standard(signature.begin(), signature.end());
    ReverseBytes(standard);
    PkeyCtxPtr ctx = NewPkcs1Ctx(m_key.get(), EVP_PKEY_verify_init);
    if (!ctx || EVP_PKEY_CTX_set_signature_md(ctx.get(), Sha1Digest()) != 1) {
      SetLastCryptError(NTE_FAIL);
      return false;
    }
    if (EVP_PKEY_verify(ctx.get(), standard.data(), standard.size(), digest.data(), digest.size()) != 1) {
      SetLastCryptError(NTE_BAD_SIGNATURE);
      return false;
    }
    return true;
  }

  bool Encrypt(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& ciphertext) override {
    auto size = static_cast<std::size_t>(EVP_PKEY_get_size(m_key.get()));
    if (size > kMaxRsaBytes) {
      SetLastCryptError(ERROR_MORE_DATA);
      return false;
    }
    // PKCS#1 v1.5 padding takes at least 11 bytes of the block.
    if (plaintext.size() + 11 > size) {
      SetLastCryptError(NTE_BAD_LEN);
      return false;
    }
    PkeyCtxPtr ctx = NewPkcs1Ctx(m_key.get(), EVP_PKEY_encrypt_init);
    std::vector<std::uint8_t> out(size);
    std::size_t outLen = out.size();
    // OpenSSL wants a non-null input pointer even for an empty plaintext.
    static const std::uint8_t kNothing = 0;
    const std::uint8_t* in = plaintext.empty() ? &kNothing : plaintext.data();
    if (!ctx || EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, in, plaintext.size()) != 1) {
      SetLastCryptError(NTE_FAIL);
      return false;
    }
    out.resize(outLen);
    ReverseBytes(out);
    ciphertext = std::move(out);
    return true;
  }

 private:
  EvpPkeyPtr m_key;
};

class SoftwareKeyHandle final : public KeyHandle {
 public:
  explicit SoftwareKeyHandle(std::shared_ptr<SoftwareKey> key) : m_key(std::move(key)) {}

  bool SignHash(HashObject& hash, std::vector<std::uint8_t>& signature) override {
    std::vector<std::uint8_t> digest;
    if (!DigestOf(hash, digest)) return false;
    auto size = static_cast<std::size_t>(EVP_PKEY_get_size(m_key->Pkey()));
    if (size > kMaxRsaBytes) {
      SetLastCryptError(ERROR_MORE_DATA);
      return false;
    }
    std::vector<std::uint8_t> out(size);
    std::size_t outLen = 0;
    if (!m_key->SignDigest(digest, out, &outLen)) {
      SetLastCryptError(NTE_FAIL);
      return false;
    }
    out.resize(outLen);
    ReverseBytes(out);
    signature = std::move(out);
    return true;
  }

  bool Decrypt(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& plaintext) override {
    auto size = static_cast<std::size_t>(EVP_PKEY_get_size(m_key->Pkey()));
    // Like the platform's providers, only a whole block is a ciphertext.
    if (ciphertext.size() != size) {
      SetLastCryptError(NTE_BAD_DATA);
      return false;
    }
    std::vector<std::uint8_t> standard(ciphertext.begin(), ciphertext.end());
    ReverseBytes(standard);
    PkeyCtxPtr ctx = NewPkcs1Ctx(m_key->Pkey(), EVP_PKEY_decrypt_init);
    std::vector<std::uint8_t> out(size);
    std::size_t outLen = out.size();
    if (!ctx || EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, standard.data(), standard.size()) != 1) {
      OPENSSL_cleanse(out.data(), out.size());
      SetLastCryptError(NTE_BAD_DATA);
      return false;
    }
    plaintext.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLen));
    OPENSSL_cleanse(out.data(), out.size());
    return true;
  }

 private:
  std::shared_ptr<SoftwareKey> m_key;
};

}  // namespace

std::unique_ptr<HashObject> NewSha1Hash() {
  auto hash = std::make_unique<Sha1Hash>();
  if (!hash->Ready()) {
    SetLastCryptError(NTE_FAIL);
    return nullptr;
  }
  return hash;
}

std::unique_ptr<PublicKey> ImportRsaPublicKey(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key || p != der.data() + der.size() || !IsRsa(key.get())) {
    SetLastCryptError(NTE_BAD_KEY);
    return nullptr;
  }
  return std::make_unique<RsaPublicKey>(std::move(key));
}

std::unique_ptr<KeyHandle> NewSoftwareKeyHandle(EvpPkeyPtr key) {
  if (!key || !IsRsa(key.get())) {
    SetLastCryptError(NTE_BAD_KEY);
    return nullptr;
  }
  return NewSoftwareKeyHandle(std::make_shared<SoftwareKey>(std::move(key)));
}

std::unique_ptr<KeyHandle> NewSoftwareKeyHandle(std::shared_ptr<SoftwareKey> key) {
  if (!key || !IsRsa(key->Pkey())) {
    SetLastCryptError(NTE_BAD_KEY);
    return nullptr;
  }
  return std::make_unique<SoftwareKeyHandle>(std::move(key));
}

std::unique_ptr<HashObject> NewHashObject(std::uint32_t algId) {
  if (algId != CALG_SHA1) {
    SetLastCryptError(NTE_BAD_ALGID);
    return nullptr;
  }
  return NewSha1Hash();
}

bool FillRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    int piece = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, piece) != 1) {
      SetLastCryptError(NTE_FAIL);
      return false;
    }
    done += static_cast<std::size_t>(piece);
  }
  return true;
}

}  // namespace quor::platform::crypto
