// The engine's certificate operations: length checks and the user-list lookup here, the
// work in the cert subsystem.
#include <ctime>

#include "cert/cert_info.h"
#include "cert/cert_text.h"
#include "cert/key_use_question.h"
#include "cert/pubkey_crypt.h"
#include "cert/random.h"
#include "cert/sign_verify.h"
#include "engine/app_engine.h"
#include "platform/os/failure.h"

namespace quor::engine {

namespace {

bool CertIdTooLong(const std::string& certId) {
  if (certId.size() <= cert::kMaxCertIdLength) return false;
  platform::NoteFailure("bad-input", "the CertID is longer than any certificate's");
  return true;
}
bool CertTextTooLong(const std::string& certText) {
  if (certText.size() <= cert::kMaxCertTextLength) return false;
  platform::NoteFailure("bad-input", "the certificate text is longer than any certificate's");
  return true;
}

}  // namespace

std::string CAppEngine::BuildUserList() {
  return m_userList.Rebuild(std::time(nullptr), cert::CUserList::BatchResults::Cleared);
}

std::string CAppEngine::BuildUserListForScan() {
  return m_userList.Rebuild(std::time(nullptr), cert::CUserList::BatchResults::Kept);
}

std::shared_ptr<cert::CUserCert> CAppEngine::FindUserCert(const std::string& CertID) {
  auto entry = m_userList.Find(CertID);
  // The CertID itself is the page's own; a person is told only that it matched nothing.
  if (!entry)
    platform::NoteFailure("no-such-certificate",
                          "no certificate of the list has this CertID; GetUserList gives the CertIDs there are");
  return entry;
}

std::string CAppEngine::ExportUserCert(const std::string& CertID) {
  if (CertIdTooLong(CertID)) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry ? entry->m_strUserCert : std::string();
}

std::string CAppEngine::ExportExChangeUserCert(const std::string& CertID) {
  if (CertIdTooLong(CertID)) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry ? entry->m_strExChangeCert : std::string();
}

std::string CAppEngine::GetUserInfo(const std::string& Cert, std::int16_t Type) {
  if (CertTextTooLong(Cert)) return {};
  return cert::CertInfoByType(Cert, Type);
}

std::string CAppEngine::GetUserInfoByOid(const std::string& Cert, const std::string& Oid) {
  if (CertTextTooLong(Cert)) return {};
  return cert::CertExtensionByOid(Cert, Oid);
}

bool CAppEngine::ValidateCert(const std::string& Cert) { return cert::ValidateCertText(Cert, std::time(nullptr)); }

std::string CAppEngine::SignedData(const std::string& CertID, const std::string& InData) {
  if (CertIdTooLong(CertID)) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry && cert::KeyUseAllowed(*entry, "sign a text", InData) ? cert::SignData(*entry, InData) : std::string();
}

std::string CAppEngine::SignedFile(const std::string& CertID, const std::string& InFile) {
  if (CertIdTooLong(CertID)) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry && cert::KeyUseAllowed(*entry, "sign the file \"" + InFile + "\"")
             ? cert::SignFile(*entry, InFile, *m_files)
             : std::string();
}

bool CAppEngine::VerifySignedData(const std::string& Cert, const std::string& InData, const std::string& SignValue) {
  if (CertTextTooLong(Cert)) return false;
  return cert::VerifyData(Cert, InData, SignValue);
}

bool CAppEngine::VerifySignedFile(const std::string& Cert, const std::string& InFile, const std::string& SignValue) {
  if (CertTextTooLong(Cert) || InFile.size() > cert::kMaxPathLength) return false;
  return cert::VerifyFile(Cert, InFile, SignValue, *m_files);
}

std::string CAppEngine::PubKeyEnc(const std::string& Cert, const std::string& InData) {
  if (CertTextTooLong(Cert)) return {};
  return cert::PubKeyEncrypt(Cert, InData);
}

std::string CAppEngine::PriKeyDec(const std::string& CertID, const std::string& InData) {
  if (CertIdTooLong(CertID)) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry && cert::KeyUseAllowed(*entry, "decrypt a message") ? cert::PriKeyDecrypt(*entry, InData)
                                                                   : std::string();
}

std::string CAppEngine::GenRandom(std::int16_t len) { return cert::RandomBytesText(len); }

}  // namespace quor::engine
