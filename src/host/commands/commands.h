#pragma once
// The host's subcommands; each takes its own argv (argv[0] is the command's name) and
// returns the process exit code.

#include "host/common/host_support.h"

namespace quor::host {

int RunScriptCommand(int argc, char** argv);
int RunCallCommand(int argc, char** argv);
int RunTypelibCommand(int argc, char** argv);
int RunFailuresCommand(int argc, char** argv);

}  // namespace quor::host
