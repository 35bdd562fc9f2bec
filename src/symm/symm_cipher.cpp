#include "symm/symm_cipher.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "core/base64.h"
#include "platform/files/piece_reader.h"
#include "symm/cipher_files.h"

namespace quor::symm {
namespace {

struct AlgorithmRow {
  const char* name;
  int nid;
};

constexpr AlgorithmRow kAlgorithms[] = {
    {"DES", NID_des_ecb},         {"T-DES", NID_des_ede3_ecb},  {"AES-128", NID_aes_128_ecb},
    {"AES-192", NID_aes_192_ecb}, {"AES-256", NID_aes_256_ecb},
};

int AlgorithmByName(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const AlgorithmRow& row : kAlgorithms)
    if (upper == row.name) return row.nid;
  return NID_undef;
}

}  // namespace

CSymmCipher::CSymmCipher() : CSymmCipher("T-DES") {}

CSymmCipher::CSymmCipher(std::string_view name) {
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  m_nAlgorithm = AlgorithmByName(name);
  if (m_nAlgorithm == NID_undef) return;
  const char* shortName = OBJ_nid2sn(m_nAlgorithm);
  if (!shortName) return;

  OSSL_LIB_CTX* libCtx = nullptr;
  if (m_nAlgorithm == NID_des_ecb) {
    m_libCtx.reset(OSSL_LIB_CTX_new());
    if (!m_libCtx) return;
    m_legacyProvider.reset(OSSL_PROVIDER_load(m_libCtx.get(), "legacy"));
    if (!m_legacyProvider) return;
    libCtx = m_libCtx.get();
  }
  m_cipher.reset(EVP_CIPHER_fetch(libCtx, shortName, nullptr));
}

CSymmCipher::~CSymmCipher() = default;

const EVP_CIPHER* CSymmCipher::CipherForAlgorithm() const { return m_cipher.get(); }

bool CSymmCipher::DecodeKey(const std::string& keyText, KeyBuffer& key) const {
  const EVP_CIPHER* cipher = CipherForAlgorithm();
  if (!cipher || keyText.empty()) return false;
  std::size_t length = 0;
  if (!core::Base64TextToBytes(keyText, key.Data(), KeyBuffer::kCapacity, &length, false)) return false;
  key.SetLength(length);
  return length >= static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher));
}

std::string CSymmCipher::EncryptData(const std::string& keyText, const std::string& text) const {
  if (keyText.size() > kMaxArgLength) return {};
  KeyBuffer key;
  if (!DecodeKey(keyText, key)) return {};
  const EVP_CIPHER* cipher = CipherForAlgorithm();
  const int block = EVP_CIPHER_get_block_size(cipher);
  if (text.size() > static_cast<std::size_t>(INT_MAX - block)) return {};

  platform::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_EncryptInit_ex2(ctx.get(), cipher, key.Data(), nullptr, nullptr)) return {};
  // Padding adds at most one block.
  std::vector<unsigned char> out(text.size() + static_cast<std::size_t>(block));
  int updated = 0, finished = 0;
  if (!EVP_EncryptUpdate(ctx.get(), out.data(), &updated, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) ||
      !EVP_EncryptFinal_ex(ctx.get(), out.data() + updated, &finished))
    return {};
  return core::BytesToBase64Text(out.data(), static_cast<std::size_t>(updated + finished), false);
}

std::string CSymmCipher::DecryptData(const std::string& keyText, const std::string& cipherText) const {
  if (keyText.size() > kMaxArgLength || cipherText.empty()) return {};
  KeyBuffer key;
  if (!DecodeKey(keyText, key)) return {};
  std::optional<std::vector<unsigned char>> in = core::Base64TextToBytes(cipherText, false);
  if (!in || in->size() > static_cast<std::size_t>(INT_MAX)) return {};
  const EVP_CIPHER* cipher = CipherForAlgorithm();

  platform::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_DecryptInit_ex2(ctx.get(), cipher, key.Data(), nullptr, nullptr)) return {};
  // The library asks for one block of room beyond the input.
  std::vector<unsigned char> out(in->size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher)));
  int updated = 0, finished = 0;
  if (!EVP_DecryptUpdate(ctx.get(), out.data(), &updated, in->data(), static_cast<int>(in->size())) ||
      !EVP_DecryptFinal_ex(ctx.get(), out.data() + updated, &finished))
    return {};
  const auto* begin = reinterpret_cast<const char*>(out.data());
  return std::string(begin, strnlen(begin, static_cast<std::size_t>(updated + finished)));
}

bool CSymmCipher::EncryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath,
                              ProgressSink* progress) const {
  const auto& full = *platform::FullPathScope();
  return TransformFile(true, keyText, inPath, outPath, full, full, progress);
}

bool CSymmCipher::DecryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath) const {
  return DecryptFile(keyText, inPath, outPath, *platform::FullPathScope());
}

bool CSymmCipher::EncryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath,
                              const platform::FileScope& inputs, const platform::FileScope& outputs,
                              ProgressSink* progress) const {
  return TransformFile(true, keyText, inPath, outPath, inputs, outputs, progress);
}

bool CSymmCipher::DecryptFile(const std::string& keyText, const std::string& inPath, const std::string& outPath,
                              const platform::FileScope& files) const {
  return TransformFile(false, keyText, inPath, outPath, files, files, nullptr);
}

bool CSymmCipher::TransformFile(bool encrypt, const std::string& keyText, const std::string& inPath,
                                const std::string& outPath, const platform::FileScope& inputs,
                                const platform::FileScope& outputs, ProgressSink* progress) const {
  if (keyText.size() > kMaxArgLength || inPath.size() > kMaxArgLength || outPath.size() > kMaxArgLength) return false;
  platform::PieceReader in(inputs, inPath);
  if (!in.IsOpen()) return false;
  COutputFile out(outputs.CreateOutput(outPath, in.Status()));
  if (!out.IsOpen()) return false;

  KeyBuffer key;
  if (!DecodeKey(keyText, key)) return false;
  platform::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_CipherInit_ex2(ctx.get(), CipherForAlgorithm(), key.Data(), nullptr, encrypt ? 1 : 0, nullptr))
    return false;

  unsigned char produced[platform::kFilePieceSize + EVP_MAX_BLOCK_LENGTH];
  int producedLength = 0;
  bool transformed = in.ForEachPiece([&](std::span<const std::uint8_t> piece) {
    if (!EVP_CipherUpdate(ctx.get(), produced, &producedLength, piece.data(), static_cast<int>(piece.size())) ||
        !out.Write(produced, static_cast<std::size_t>(producedLength)))
      return false;
    if (progress) progress->PieceWritten();
    return true;
  });
  if (!transformed || !EVP_CipherFinal_ex(ctx.get(), produced, &producedLength) ||
      !out.Write(produced, static_cast<std::size_t>(producedLength)))
    return false;
  return out.Close();
}

}  // namespace quor::symm
