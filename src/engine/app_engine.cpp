#include "engine/app_engine.h"

#include "platform/config/narrow_text.h"
#include "platform/os/sysinfo.h"
#include "symm/symm_cipher.h"

namespace quor::engine {

CAppEngine::CAppEngine() : m_pCipher(std::make_unique<symm::CSymmCipher>()) {}
CAppEngine::~CAppEngine() = default;

std::int16_t CAppEngine::GetLastError() { return 1; }

std::string CAppEngine::GetLastErrorMsg(std::int16_t) { return platform::WideToNarrow(u"未知错误"); }

bool CAppEngine::IsNtPlatform() {
  platform::OsVersionInfo info{};
  platform::GetVersionEx(info);
  return info.dwPlatformId == platform::VER_PLATFORM_WIN32_NT;
}

std::int16_t CAppEngine::CheckSupport() { return IsNtPlatform() ? 0 : 1; }

}  // namespace quor::engine
