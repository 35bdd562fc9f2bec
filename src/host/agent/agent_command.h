#pragma once
// quorapp agent: the browser agent, an HTTP and WebSocket server on loopback that web
// pages drive.

namespace quor::host {

int RunAgentCommand(int argc, char** argv);

}  // namespace quor::host
