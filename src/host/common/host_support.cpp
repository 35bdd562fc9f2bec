#include "host/common/host_support.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace quor::host {

void Complain(const std::string& message) {
  std::string line = "quorapp: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

std::optional<int> HelpOrNoArguments(int argc, char** argv, const std::string& name, const char* help) {
  if (WantsHelp(argc, argv)) {
    std::fputs(help, stdout);
    return 0;
  }
  if (argc > 1) {
    Complain(name + ": takes no arguments");
    return 2;
  }
  return std::nullopt;
}

bool ParsePort(const char* text, std::uint16_t* port) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (!*text || *end || errno || value > 65535 || text[0] == '-' || text[0] == '+') return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

void FinishPendingWork(platform::MessageLoop& loop, platform::IAutomationControl& control) {
  while (control.HasPendingWork()) RunReported([&] { loop.RunFor(std::chrono::milliseconds(20)); });
  RunReported([&] { loop.RunPending(); });
}

}  // namespace quor::host
