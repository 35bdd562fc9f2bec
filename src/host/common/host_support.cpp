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

namespace {

template <class F>
void Reported(F&& run) {
  try {
    run();
  } catch (const std::exception& e) {
    Complain(std::string("a task of the control's thread failed: ") + e.what());
  } catch (...) {
    Complain("a task of the control's thread failed");
  }
}

}  // namespace

void FinishPendingWork(platform::MessageLoop& loop, platform::IAutomationControl& control) {
  while (control.HasPendingWork()) Reported([&] { loop.RunFor(std::chrono::milliseconds(20)); });
  Reported([&] { loop.RunPending(); });
}

}  // namespace quor::host
