#include "host/agent/agent_command.h"

#include "host/commands.h"

namespace quor::host {

// Not built yet.
int RunAgentCommand(int, char**) {
  Complain("agent: not built yet");
  return 2;
}

}  // namespace quor::host
