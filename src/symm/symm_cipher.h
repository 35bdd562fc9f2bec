#pragma once
// One block cipher in codebook mode with standard (PKCS#7) padding and no IV, keyed
// directly by the bytes of a Base64 key text. Texts come back as Base64 of the ciphertext,
// files as the bare ciphertext. The algorithm is fixed at construction and every operation
// keeps its state on its own, so one object serves several threads at once.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/page_files.h"
#include "platform/handles/ossl.h"
#include "symm/key_buffer.h"
#include "symm/progress_sink.h"

namespace quor::symm {

class CSymmCipher {
 public:
  // Longest key text or path the operations accept, in bytes.
  static constexpr std::size_t kMaxArgLength = 256;

  // Triple-DES ("T-DES").
  CSymmCipher();
  // "DES", "T-DES", "AES-128", "AES-192" or "AES-256", in any case. Another name, or a
  // cipher the library cannot provide (single DES without the legacy provider), leaves the
  // object without a cipher: every operation then fails.
  explicit CSymmCipher(std::string_view name);
  virtual ~CSymmCipher();
  CSymmCipher(const CSymmCipher&) = delete;
  CSymmCipher& operator=(const CSymmCipher&) = delete;

  // Empty text on failure.
  std::string EncryptData(const std::string& keyText, const std::string& text) const;
  // The plaintext up to its first zero byte; empty text on failure.
  std::string DecryptData(const std::string& keyText, const std::string& cipherText) const;
  // Paths are narrow text. The input must be a regular file other than the output.
  bool EncryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath,
                   ProgressSink* progress = nullptr) const;
  bool DecryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath) const;
  // The same with the input opened through `inputs` and the output made through `outputs`.
  bool EncryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath,
                   const platform::FileScope& inputs, const platform::FileScope& outputs, ProgressSink* progress) const;
  bool DecryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath,
                   const platform::FileScope& files) const;

  // False for an empty text, or one that decodes to fewer bytes than the cipher's key:
  // completing a short key would quietly make it a different key.
  bool DecodeKey(const std::string& keyText, KeyBuffer& key) const;
  // The library cipher for the selected algorithm, or nullptr.
  const EVP_CIPHER* CipherForAlgorithm() const;

  // The library's object number of the selected algorithm, 0 for none.
  std::int32_t Algorithm() const { return m_nAlgorithm; }

 private:
  bool TransformFile(bool encrypt, const std::string& keyText, const std::string& inPath, const std::string& outPath,
                     const platform::FileScope& inputs, const platform::FileScope& outputs,
                     ProgressSink* progress) const;

  std::int32_t m_nAlgorithm = 0;
  // Single DES lives in the legacy provider, loaded into a library context of our own so
  // the process's default context is left as it was. Declared so that the cipher goes
  // before the provider, and it before its context.
  platform::LibCtxPtr m_libCtx;
  platform::ProviderPtr m_legacyProvider;
  platform::CipherPtr m_cipher;
};

}  // namespace quor::symm
