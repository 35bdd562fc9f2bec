#pragma once
// One entry of the user list: a certificate with a private key in a provider, or a
// signature certificate and the exchange certificate of the same holder folded together.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/crypto/provider.h"

namespace quor::cert {

struct CUserCert {
  std::string m_strCertID;
  std::uint32_t m_dwProvType = 0;
  std::string m_strContainerName;  // the signature key's container in a pair
  std::string m_strProvName;
  std::uint32_t m_dwKeySpec = 0;
  std::int32_t m_nCertCount = 1;  // 2 once an exchange certificate is paired in
  std::string m_strUserCert;
  std::string m_strExChangeCert;
  std::string m_strExChangeContainerName;
  std::uint32_t m_dwHashAlg = platform::crypto::CALG_SHA1;

  // What the signing batches of this entry leave: written by the batch's worker thread and
  // read by the page's, so only through these members. A rebuild by the device scan hands
  // them on to the new entry of the same CertID, so that they are shared, not copied.
  class BatchMembers {
   public:
    // Claims the entry for one signing batch; false while another one runs on it.
    bool TryStart() { return !m_bRunning.exchange(true); }
    void Finish() { m_bRunning = false; }

    std::string TotalSign() const { return Read(m_strTotalSign); }
    std::string TsReq() const { return Read(m_strTsReq); }
    void SetTotalSign(std::string text) { Write(m_strTotalSign, std::move(text)); }
    void SetTsReq(std::string text) { Write(m_strTsReq, std::move(text)); }

   private:
    std::string Read(const std::string& member) const {
      std::lock_guard lock(m_lock);
      return member;
    }
    void Write(std::string& member, std::string text) {
      std::lock_guard lock(m_lock);
      member = std::move(text);
    }

    std::atomic<bool> m_bRunning{false};
    mutable std::mutex m_lock;
    std::string m_strTotalSign;  // the signature value text of the last completed batch
    std::string m_strTsReq;      // the time-stamp request text of the last batch
  };
  std::shared_ptr<BatchMembers> m_batch = std::make_shared<BatchMembers>();
};

// The trace line naming an entry's key, written by the list rebuild and by decryption;
// it ends in a line feed of its own, so the log shows an empty line after it.
inline std::string EntryTraceLine(const CUserCert& e) {
  char spec[16];
  std::snprintf(spec, sizeof spec, "%d", static_cast<int>(e.m_dwKeySpec));
  return "m_strCertID:" + e.m_strCertID + ",m_strProvName:" + e.m_strProvName +
         ",m_strContainerName:" + e.m_strContainerName + ",m_dwKeySpec:" + spec + "\n";
}

}  // namespace quor::cert
