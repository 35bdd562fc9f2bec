#pragma once
// The script host's transport: JSON-RPC lines on standard input, answers and events on
// standard output, all on the control's thread.
#include <string>

#include "host/rpc/host_support.h"
#include "host/rpc/rpc_session.h"
#include "platform/automation/com.h"
#include "platform/window.h"

namespace quor::host {

// Writes one line and flushes it, so that a page reading the pipe gets it at once.
void WriteStdoutLine(const std::string& line);

// Answers standard input line by line until it ends, pumping the window's messages between
// lines and while input is awaited.
void ServeStdin(platform::MessageLoop& loop, RpcSession& session);

}  // namespace quor::host
