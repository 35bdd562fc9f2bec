#pragma once
// The engine behind every dispatch method: one operation per method, narrow text in and
// out. Failures are results (empty text, false, 0 or -1); nothing records an error.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "batch/batch_queues.h"
#include "batch/batch_workers.h"
#include "cert/user_list.h"
#include "platform/files/page_files.h"
#include "platform/os/window.h"

namespace quor::symm {
class CSymmCipher;
}

namespace quor::engine {

class CAppEngine {
 public:
  CAppEngine();
  virtual ~CAppEngine();
  CAppEngine(const CAppEngine&) = delete;
  CAppEngine& operator=(const CAppEngine&) = delete;

  // Copies of control properties, refreshed at each property exchange; no operation reads them.
  std::string m_strSignMethod;
  std::string m_strEncryptMethod;
  std::int16_t m_nCertIdFlag = 0;
  std::string m_strCertIdFlagEx;

  // Which files the caller may name: full paths unless the host confines it (a web page).
  // Set before the first operation; batches started later keep the scope they started with.
  void SetFileScope(std::shared_ptr<platform::FileScope> files) { m_files = std::move(files); }

  // The user list; its lock serialises rebuilds, lookups and the use of entries found.
  cert::CUserList m_userList;

  // Always Triple-DES, whatever m_strEncryptMethod says.
  std::unique_ptr<symm::CSymmCipher> m_pCipher;

  // Certificates and keys.
  std::string BuildUserList();
  // The device scan's rebuild: the same list, but an entry whose CertID was listed before
  // keeps what signing batches left in it (GetTotalSign, GetTsReq still answer), since a
  // device plugged in between a batch's end and the page's reading of its results would
  // otherwise lose them. Only the page's own GetUserList clears them.
  std::string BuildUserListForScan();
  std::string ExportUserCert(const std::string& CertID);
  std::string ExportExChangeUserCert(const std::string& CertID);
  std::string GetUserInfo(const std::string& Cert, std::int16_t Type);
  std::string GetUserInfoByOid(const std::string& Cert, const std::string& Oid);
  bool ValidateCert(const std::string& Cert);
  std::string SignedData(const std::string& CertID, const std::string& InData);
  std::string SignedFile(const std::string& CertID, const std::string& InFile);
  bool VerifySignedData(const std::string& Cert, const std::string& InData, const std::string& SignValue);
  bool VerifySignedFile(const std::string& Cert, const std::string& InFile, const std::string& SignValue);
  std::string PubKeyEnc(const std::string& Cert, const std::string& InData);
  std::string PriKeyDec(const std::string& CertID, const std::string& InData);
  std::string GenRandom(std::int16_t len);
  // The first entry whose CertID is `CertID` byte for byte, or null. Hold
  // m_userList.Lock() from the lookup to the end of the entry's use; the entry stays alive
  // for as long as it is held, even across a rebuild.
  std::shared_ptr<cert::CUserCert> FindUserCert(const std::string& CertID);

  // Symmetric encryption.
  std::string EncryptData(const std::string& SymmKey, const std::string& InData);
  std::string DecryptData(const std::string& SymmKey, const std::string& InData);
  bool EncryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile);
  bool DecryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile);
  std::string DecBuyEnvelopXml(const std::string& CipherBuyEnvelop);

  // Batches.
  bool AddFile(const std::string& FilePath);
  bool AddString(const std::string& InData);
  void Clear();
  std::int16_t GetFileEncCount();
  std::int16_t GetEncStringCount();
  std::string GetFileEncPath(std::int16_t index);
  std::int32_t GetFileEncSize(std::int16_t index);
  std::string GetEncString(std::int16_t index);
  bool SignUpdate(const std::string& CertID, platform::WindowHandle window);
  bool EncUpdate(const std::string& Key, platform::WindowHandle window);
  std::string GetTotalSign(const std::string& CertID);
  // True while a batch's worker has not yet returned.
  bool HasRunningBatches() const { return m_workers.AnyRunning(); }
  // Why the last batch that failed failed, once; nothing when none has since the last take.
  std::optional<platform::Failure> TakeBatchFailure() { return m_workers.TakeFailure(); }

  // Time-stamping.
  std::string GetTsReq(const std::string& CertID);
  std::string GetTSResponse(const std::string& CertID);
  std::string DecodeTSRESPInfo(const std::string& Response, std::int16_t Type);

  // XML signatures.
  std::string signedDataXML(const std::string& CertID, const std::string& sInDataXML);
  bool verifySignedDataXML(const std::string& sInDataXML);
  std::string getXMLSignatureInfo(const std::string& sInDataXML, std::int16_t Type);

  // Secret sharing.
  std::string SecertSegment(const std::string& Secert, std::int16_t m, std::int16_t n, std::int16_t k);
  std::string SecertRecovery(const std::string& Seg);
  void test();

  // Answered by the engine itself.
  std::int16_t GetLastError();
  std::string GetLastErrorMsg(std::int16_t ErrCode);
  std::int16_t CheckSupport();

 private:
  static bool IsNtPlatform();

  std::shared_ptr<platform::FileScope> m_files = platform::FullPathScope();
  // The files and texts of the next batch.
  batch::CBatchQueues m_queues;
  // Set while the engine's encryption batch runs.
  std::atomic<bool> m_bEncRunning{false};
  // Last, so that it goes first: its destructor joins every worker while all it uses lives.
  batch::BatchWorkers m_workers;
};

}  // namespace quor::engine
