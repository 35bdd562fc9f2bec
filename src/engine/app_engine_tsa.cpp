// The engine's time-stamp operations. The service exchange is not built yet: it gives its
// failure result.
#include "cert/cert_text.h"
#include "engine/app_engine.h"
#include "engine/core/base64.h"
#include "tsa/ts_client.h"

namespace quor::engine {

std::string CAppEngine::GetTsReq(const std::string& CertID) {
  if (CertID.size() > cert::kMaxCertIdLength) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry ? entry->m_batch.TsReq() : std::string();
}

std::string CAppEngine::GetTSResponse(const std::string&) { return {}; }
std::string CAppEngine::DecodeTSRESPInfo(const std::string& Response, std::int16_t Type) {
  auto token = tsa::ParseTsTokenText(Response);
  if (!token) return {};
  switch (Type) {
    case 1: return tsa::FormatTsTime(token->timeText);
    case 2: return BytesToBase64Text(token->signerCert, false);
    default: return {};
  }
}

}  // namespace quor::engine
