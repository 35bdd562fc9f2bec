#pragma once

namespace quor::host {

// `quorapp store ...`: argv[0] is "store". Returns the process exit code.
int RunStoreCommand(int argc, char** argv);

}  // namespace quor::host
