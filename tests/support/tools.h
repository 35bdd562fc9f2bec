#pragma once
// Small helpers the subsystem tests share: hexadecimal text and the openssl command.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace quor::test {

inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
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
