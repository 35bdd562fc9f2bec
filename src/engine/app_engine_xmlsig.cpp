// The engine's XML-signature operations. Not built yet: each gives its failure result.
#include "engine/app_engine.h"

namespace quor::engine {

std::string CAppEngine::signedDataXML(const std::string&, const std::string&) { return {}; }
bool CAppEngine::verifySignedDataXML(const std::string&) { return false; }
std::string CAppEngine::getXMLSignatureInfo(const std::string&, std::int16_t) { return {}; }

}  // namespace quor::engine
