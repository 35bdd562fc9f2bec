#pragma once
// Small helpers the subsystem tests share: hexadecimal text, programs on PATH and the openssl
// command, the independent party in interoperability tests.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/hex.h"
#include "support/run_process.h"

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

// Runs openssl with these arguments, each passed as it is, and `input` on its standard input.
inline ProcessResult RunOpenssl(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{OpensslBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, input);
}

// For the steps that make a test's material, where a failure leaves nothing to test: what
// openssl printed, or a throw that names the command and what openssl said.
inline std::string OpensslOutput(const std::vector<std::string>& args) {
  ProcessResult r = RunOpenssl(args);
  if (r.exitCode != 0) throw std::runtime_error("openssl " + args.at(0) + " failed: " + r.err);
  return r.out;
}

}  // namespace quor::test
