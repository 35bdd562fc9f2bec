#include "secret/share_trace.h"

#include <exception>
#include <string>

#include "core/diag_log.h"
#include "platform/config/narrow_text.h"
#include "platform/ui/console.h"

namespace quor::secret {
namespace {

// Empty when a malformed settings file leaves no code page to convert with; the
// operation's own result still tells the caller what happened.
std::string Narrow(std::u16string_view message) {
  try {
    return platform::WideToNarrow(message);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void ShareFailure(std::u16string_view message) {
  std::string text = Narrow(message);
  if (!text.empty()) platform::ShowMessage(text);
}

void ShareSuccess(std::u16string_view message) {
  std::string text = Narrow(message);
  if (!text.empty()) core::CDiagLog().WriteLine(text);
}

}  // namespace quor::secret
