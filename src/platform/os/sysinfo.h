#pragma once
// The operating-system version query the control and the engine consult.
#include <cstdint>

namespace quor::platform {

inline constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

struct OsVersionInfo {
  std::uint32_t dwMajorVersion = 0;
  std::uint32_t dwMinorVersion = 0;
  std::uint32_t dwPlatformId = 0;
};

// Fills the record; false (record untouched) when the system cannot be asked.
// This platform offers every facility of the NT family at its current level, so it
// reports that family, version 10.0.
bool GetVersionEx(OsVersionInfo& info);

}  // namespace quor::platform
