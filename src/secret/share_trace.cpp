#include "secret/share_trace.h"

#include <exception>

#include "platform/codepage.h"
#include "platform/console.h"

namespace quor::secret {

void ShareTrace(std::u16string_view message) {
  try {
    platform::ShowMessage(platform::WideToNarrow(message));
  } catch (const std::exception&) {
    // A malformed settings file leaves no code page to convert with; the operation's own
    // result still tells the caller what happened.
  }
}

}  // namespace quor::secret
