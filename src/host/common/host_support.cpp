#include "host/common/host_support.h"

#include <chrono>
#include <cstdio>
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

void FinishPendingWork(platform::MessageLoop& loop, platform::IAutomationControl& control) {
  while (control.HasPendingWork()) RunReported([&] { loop.RunFor(std::chrono::milliseconds(20)); });
  RunReported([&] { loop.RunPending(); });
}

}  // namespace quor::host
