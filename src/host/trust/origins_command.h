#pragma once
// quorapp origins: the origins the person approved for the browser agent.

namespace quor::host {

int RunOriginsCommand(int argc, char** argv);

}  // namespace quor::host
