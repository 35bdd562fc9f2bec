#pragma once
// One entry of the user list: a certificate with a private key in a provider, or a
// signature certificate and the exchange certificate of the same holder folded together.
#include <cstdint>
#include <cstdio>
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
