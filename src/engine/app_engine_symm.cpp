// The engine's symmetric-cipher operations. Not built yet: each gives its failure result.
#include "engine/app_engine.h"

namespace quor::engine {

std::string CAppEngine::EncryptData(const std::string&, const std::string&) { return {}; }
std::string CAppEngine::DecryptData(const std::string&, const std::string&) { return {}; }
bool CAppEngine::EncryptFile(const std::string&, const std::string&, const std::string&) { return false; }
bool CAppEngine::DecryptFile(const std::string&, const std::string&, const std::string&) { return false; }
std::string CAppEngine::DecBuyEnvelopXml(const std::string&) { return {}; }

}  // namespace quor::engine
