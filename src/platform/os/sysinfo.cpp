#include "platform/os/sysinfo.h"

#include <sys/utsname.h>

namespace quor::platform {

bool GetVersionEx(OsVersionInfo& info) {
  utsname u{};
  if (uname(&u) != 0) return false;
  info.dwMajorVersion = 10;
  info.dwMinorVersion = 0;
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  return true;
}

}  // namespace quor::platform
