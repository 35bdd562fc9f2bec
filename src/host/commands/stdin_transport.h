#pragma once
// The script host's transport: JSON-RPC lines on standard input, answers and events on
// standard output, all on the control's thread.
#include <string>

#include "host/common/host_support.h"
#include "host/rpc/rpc_session.h"
#include "platform/automation/com.h"
#include "platform/os/window.h"

namespace quor::host {

// Keeps the output for the answers alone: they go on through a private copy of descriptor 1,
// and descriptor 1 itself is pointed at standard error, so whatever a loaded module prints
// there cannot break the stream. Call before any module is loaded; false, with a line on
// standard error, when the descriptors cannot be arranged.
bool ReserveStdoutForAnswers();

// Writes one line to the answers' output (standard output until it is reserved), at once, so
// that a page reading the pipe gets it.
void WriteStdoutLine(const std::string& line);

// Answers standard input line by line until it ends, pumping the window's messages between
// lines and while input is awaited.
void ServeStdin(platform::MessageLoop& loop, rpc::RpcSession& session);

}  // namespace quor::host
