#pragma once
#include <string>
// The host's subcommands; each takes its own argv (argv[0] is the command's name) and
// returns the process exit code.

namespace quor::host {

int RunScriptCommand(int argc, char** argv);
int RunCallCommand(int argc, char** argv);
int RunTypelibCommand(int argc, char** argv);

bool WantsHelp(int argc, char** argv);
// "quorapp: <message>" on standard error.
void Complain(const std::string& message);

}  // namespace quor::host
