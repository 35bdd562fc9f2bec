#pragma once
// One entry of the user list: a certificate with a private key in a provider, or a
// signature certificate and the exchange certificate of the same holder folded together.
#include <cstdint>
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

}  // namespace quor::cert
