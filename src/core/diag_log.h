#pragma once
// The diagnostic trace: QUORAPPCtrl.log in the LogFolder setting, appended to only while
// that folder exists (nothing ever creates it). One open, write and close per line.
#include <string_view>

namespace quor::core {

class CDiagLog {
 public:
  virtual ~CDiagLog() = default;
  // Appends the narrow text and a line feed, or does nothing.
  void WriteLine(std::string_view text);
};

}  // namespace quor::core
