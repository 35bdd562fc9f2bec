// The engine's symmetric-cipher operations: length checks, then the engine's cipher.
#include "engine/app_engine.h"
#include "symm/envelope.h"
#include "symm/symm_cipher.h"

namespace quor::engine {

namespace {
constexpr std::size_t kMaxArg = symm::CSymmCipher::kMaxArgLength;
}

std::string CAppEngine::EncryptData(const std::string& SymmKey, const std::string& InData) {
  if (SymmKey.size() > kMaxArg) return {};
  return m_pCipher->EncryptData(SymmKey, InData);
}

std::string CAppEngine::DecryptData(const std::string& SymmKey, const std::string& InData) {
  if (SymmKey.size() > kMaxArg) return {};
  return m_pCipher->DecryptData(SymmKey, InData);
}

bool CAppEngine::EncryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile) {
  if (SymmKey.size() > kMaxArg || InFile.size() > kMaxArg || OutFile.size() > kMaxArg) return false;
  return m_pCipher->EncryptFile(SymmKey, InFile, OutFile, *m_files, *m_files, nullptr);
}

bool CAppEngine::DecryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile) {
  if (SymmKey.size() > kMaxArg || InFile.size() > kMaxArg || OutFile.size() > kMaxArg) return false;
  return m_pCipher->DecryptFile(SymmKey, InFile, OutFile, *m_files);
}

std::string CAppEngine::DecBuyEnvelopXml(const std::string& CipherBuyEnvelop) {
  return symm::DecBuyEnvelopXml(CipherBuyEnvelop);
}

}  // namespace quor::engine
