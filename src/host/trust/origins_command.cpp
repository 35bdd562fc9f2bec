#include "host/trust/origins_command.h"

#include "host/commands.h"

namespace quor::host {

// Not built yet.
int RunOriginsCommand(int, char**) {
  Complain("origins: not built yet");
  return 2;
}

}  // namespace quor::host
