// The engine's certificate operations. Not built yet: each gives its failure result.
#include "engine/app_engine.h"

namespace quor::engine {

std::string CAppEngine::BuildUserList() { return {}; }
std::string CAppEngine::ExportUserCert(const std::string&) { return {}; }
std::string CAppEngine::ExportExChangeUserCert(const std::string&) { return {}; }
std::string CAppEngine::GetUserInfo(const std::string&, std::int16_t) { return {}; }
std::string CAppEngine::GetUserInfoByOid(const std::string&, const std::string&) { return {}; }
bool CAppEngine::ValidateCert(const std::string&) { return false; }
std::string CAppEngine::SignedData(const std::string&, const std::string&) { return {}; }
std::string CAppEngine::SignedFile(const std::string&, const std::string&) { return {}; }
bool CAppEngine::VerifySignedData(const std::string&, const std::string&, const std::string&) { return false; }
bool CAppEngine::VerifySignedFile(const std::string&, const std::string&, const std::string&) { return false; }
std::string CAppEngine::PubKeyEnc(const std::string&, const std::string&) { return {}; }
std::string CAppEngine::PriKeyDec(const std::string&, const std::string&) { return {}; }
std::string CAppEngine::GenRandom(std::int16_t) { return {}; }

}  // namespace quor::engine
