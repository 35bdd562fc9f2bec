// The engine's secret-sharing operations. Not built yet: each gives its failure result.
#include "engine/app_engine.h"

namespace quor::engine {

std::string CAppEngine::SecertSegment(const std::string&, std::int16_t, std::int16_t, std::int16_t) { return {}; }
std::string CAppEngine::SecertRecovery(const std::string&) { return {}; }
void CAppEngine::test() {}

}  // namespace quor::engine
