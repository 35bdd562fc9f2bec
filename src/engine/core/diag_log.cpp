#include "engine/core/diag_log.h"

#include "platform/diag_trace.h"

namespace quor::engine {

void CDiagLog::WriteLine(std::string_view text) { platform::AppendTraceLine(text); }

}  // namespace quor::engine
