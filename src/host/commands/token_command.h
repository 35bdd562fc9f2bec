#pragma once

namespace quor::host {

// `quorapp token ...`: argv[0] is "token". Returns the process exit code.
int RunTokenCommand(int argc, char** argv);

}  // namespace quor::host
