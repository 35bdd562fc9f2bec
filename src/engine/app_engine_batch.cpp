// The engine's batch operations. Not built yet: each gives its failure result.
#include "engine/app_engine.h"

namespace quor::engine {

bool CAppEngine::AddFile(const std::string&) { return false; }
bool CAppEngine::AddString(const std::string&) { return false; }
void CAppEngine::Clear() {}
std::int16_t CAppEngine::GetFileEncCount() { return 0; }
std::int16_t CAppEngine::GetEncStringCount() { return 0; }
std::string CAppEngine::GetFileEncPath(std::int16_t) { return {}; }
std::int32_t CAppEngine::GetFileEncSize(std::int16_t index) { return index < 0 ? -1 : 0; }
std::string CAppEngine::GetEncString(std::int16_t) { return {}; }
bool CAppEngine::SignUpdate(const std::string&, platform::WindowHandle) { return false; }
bool CAppEngine::EncUpdate(const std::string&, platform::WindowHandle) { return false; }
std::string CAppEngine::GetTotalSign(const std::string&) { return {}; }

}  // namespace quor::engine
