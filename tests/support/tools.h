#pragma once
// Small helpers the subsystem tests share: hexadecimal text and the openssl command.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/hex.h"

namespace quor::test {

// The product's encoder, which its own tests check against printf.
inline std::string Hex(std::string_view bytes) {
  return platform::HexText({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The openssl command line, found on PATH as a shell would find it.
inline std::string OpensslBinary() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/openssl").c_str(), X_OK) == 0) return dir + "/openssl";
  return "openssl";
}

}  // namespace quor::test
