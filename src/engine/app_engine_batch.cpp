// The engine's batch operations: length checks and lookups here, the queues and the
// workers in the batch subsystem.
#include "batch/encrypt_batch.h"
#include "batch/sign_batch.h"
#include "cert/cert_text.h"
#include "engine/app_engine.h"
#include "platform/os/failure.h"
#include "symm/symm_cipher.h"

namespace quor::engine {

bool CAppEngine::AddFile(const std::string& FilePath) {
  return FilePath.size() <= cert::kMaxPathLength && m_queues.AddFile(FilePath, *m_files);
}

bool CAppEngine::AddString(const std::string& InData) { return m_queues.AddString(InData); }

void CAppEngine::Clear() { m_queues.Clear(); }

std::int16_t CAppEngine::GetFileEncCount() { return m_queues.FileCount(); }

std::int16_t CAppEngine::GetEncStringCount() { return m_queues.StringCount(); }

std::string CAppEngine::GetFileEncPath(std::int16_t index) {
  if (index < 0) return {};
  return m_queues.FileOutPath(index);
}

std::int32_t CAppEngine::GetFileEncSize(std::int16_t index) {
  if (index < 0) {
    platform::NoteFailure("bad-input", "the index of a batch's file is never negative");
    return -1;
  }
  // Never above 2^31 - 1: larger outputs are refused when they are recorded.
  return static_cast<std::int32_t>(m_queues.FileOutSize(index));
}

std::string CAppEngine::GetEncString(std::int16_t index) {
  if (index < 0) return {};
  return m_queues.EncString(index);
}

bool CAppEngine::SignUpdate(const std::string& CertID, platform::WindowHandle window) {
  if (CertID.size() > cert::kMaxCertIdLength) return false;
  std::shared_ptr<cert::CUserCert> entry;
  {
    // Only for the lookup: the batch holds its entry, not the list.
    auto lock = m_userList.Lock();
    entry = FindUserCert(CertID);
  }
  if (!entry) return false;
  return batch::StartSignBatch(m_workers,
                               {std::move(entry), m_queues.Take(), window, platform::CurrentSettings(), m_files});
}

bool CAppEngine::EncUpdate(const std::string& Key, platform::WindowHandle window) {
  if (Key.size() > symm::CSymmCipher::kMaxArgLength) return false;
  return batch::StartEncryptBatch(m_workers, {m_pCipher.get(), platform::SecretString(Key), &m_queues, m_queues.Take(),
                                              window, &m_bEncRunning, platform::CurrentSettings(), m_files});
}

std::string CAppEngine::GetTotalSign(const std::string& CertID) {
  if (CertID.size() > cert::kMaxCertIdLength) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry ? entry->m_batch->TotalSign() : std::string();
}

}  // namespace quor::engine
