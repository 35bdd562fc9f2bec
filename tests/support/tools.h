#pragma once
// Small helpers the subsystem tests share: hexadecimal text and programs on PATH.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/text/hex.h"

namespace quor::test {

// The product's encoder, which its own tests check against printf.
inline std::string Hex(std::string_view bytes) {
  return platform::HexText({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A program found on PATH as a shell would find it; the bare name when it is not there,
// which then fails to start.
inline std::string ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return name;
}

inline std::string OpensslBinary() { return ProgramOnPath("openssl"); }

}  // namespace quor::test
