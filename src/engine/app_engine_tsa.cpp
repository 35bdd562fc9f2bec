// The engine's time-stamp operations. The service exchange and the response fields are not
// built yet: those give their failure result.
#include "cert/cert_text.h"
#include "engine/app_engine.h"

namespace quor::engine {

std::string CAppEngine::GetTsReq(const std::string& CertID) {
  if (CertID.size() > cert::kMaxCertIdLength) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry ? entry->m_batch->TsReq() : std::string();
}

std::string CAppEngine::GetTSResponse(const std::string&) { return {}; }
std::string CAppEngine::DecodeTSRESPInfo(const std::string&, std::int16_t) { return {}; }

}  // namespace quor::engine
