// The engine's time-stamp operations. Not built yet: each gives its failure result.
#include "engine/app_engine.h"

namespace quor::engine {

std::string CAppEngine::GetTsReq(const std::string&) { return {}; }
std::string CAppEngine::GetTSResponse(const std::string&) { return {}; }
std::string CAppEngine::DecodeTSRESPInfo(const std::string&, std::int16_t) { return {}; }

}  // namespace quor::engine
