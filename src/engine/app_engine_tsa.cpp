// The engine's time-stamp operations.
#include "cert/cert_text.h"
#include "cert/key_use_question.h"
#include "cert/sign_verify.h"
#include "core/base64.h"
#include "engine/app_engine.h"
#include "tsa/ts_client.h"

namespace quor::engine {

std::string CAppEngine::GetTsReq(const std::string& CertID) {
  if (CertID.size() > cert::kMaxCertIdLength) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry ? entry->m_batch->TsReq() : std::string();
}

std::string CAppEngine::GetTSResponse(const std::string& CertID) {
  if (CertID.size() > cert::kMaxCertIdLength) return {};
  std::string request;
  {
    auto lock = m_userList.Lock();
    auto entry = FindUserCert(CertID);
    if (!entry) return {};
    request = entry->m_batch->TsReq();
    // The entry's key must sign for the request before it goes out; the signature itself
    // is not part of the message.
    if (!cert::KeyUseAllowed(*entry, "sign a time-stamp request") ||
        cert::SignData(*entry, "2," + request + ",quor,quor,1").empty())
      return {};
  }
  // The exchange can take the whole time-out: the list stays free for rebuilds and batches.
  return tsa::CTsClient::RequestTimeStamp(request).text;
}

std::string CAppEngine::DecodeTSRESPInfo(const std::string& Response, std::int16_t Type) {
  auto token = tsa::ParseTsTokenText(Response);
  if (!token) return {};
  switch (Type) {
    case 1: return tsa::FormatTsTime(token->timeText);
    case 2: return core::BytesToBase64Text(token->signerCert, false);
    default: return {};
  }
}

}  // namespace quor::engine
