#include "platform/diag_trace.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/settings.h"

namespace quor::platform {

void AppendTraceLine(std::string_view text) {
  std::string path;
  try {
    const auto settings = CurrentSettings();
    // An empty name is no folder; it must not mean the current one.
    if (settings->LogFolder.empty()) return;
    path = (settings->LogFolder / "QUORAPPCtrl.log").string();
  } catch (...) {
    return;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "a+"), &std::fclose);
  if (!f) return;
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f.get());
}

}  // namespace quor::platform
