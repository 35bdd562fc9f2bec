#include "core/diag_log.h"

#include "platform/files/diag_trace.h"

namespace quor::core {

void CDiagLog::WriteLine(std::string_view text) { platform::AppendTraceLine(text); }

}  // namespace quor::core
