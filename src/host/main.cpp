// quorapp: hosts the control for scripts and shells, and manages the certificate store.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "host/agent/agent_command.h"
#include "host/commands/commands.h"
#include "host/commands/register_command.h"
#include "host/commands/store_command.h"
#include "host/commands/token_command.h"
#include "host/trust/origins_command.h"
#include "platform/config/settings.h"

namespace {

constexpr const char* kUsage =
    "usage: quorapp COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  script [--props FILE.json] [--save-props FILE.json]\n"
    "                     one control, JSON-RPC 2.0 on standard input and output, one object a line\n"
    "  call METHOD [ARG...]\n"
    "                     one call; prints the result alone on standard output\n"
    "  typelib            the control's type library as JSON\n"
    "  register [MODULE]  registers the control module, so that hosts can create the control\n"
    "  unregister [MODULE]\n"
    "                     removes the module's registration\n"
    "  store ...          the personal certificate store (quorapp store --help)\n"
    "  token list         the USB keys and smart cards of the PKCS#11 modules, and their\n"
    "                     certificates (quorapp token --help)\n"
    "  agent [--port N]   the browser agent: web pages on this computer drive controls over\n"
    "                     WebSocket at ws://127.0.0.1:N/rpc (quorapp agent --help)\n"
    "  origins ...        the page origins approved for the agent (quorapp origins --help)\n"
    "\n"
    "Every command takes --help. Settings: $QUORAPP_CONFIG, else\n"
    "$XDG_CONFIG_HOME/quorapp/quorapp.toml; data: $QUORAPP_HOME, else $XDG_DATA_HOME/quorapp;\n"
    "registry: $XDG_CONFIG_HOME/quorapp/registry.json.\n";

int Run(int argc, char** argv) {
  // A page that closes our output must not kill the host: writes then fail, input is still
  // read to its end and the properties are still saved.
  std::signal(SIGPIPE, SIG_IGN);
  std::string command = argv[1];
  int subArgc = argc - 1;
  char** subArgv = argv + 1;

  if (!quor::host::WantsHelp(subArgc, subArgv)) {
    // A malformed settings file stops everything, before any control exists.
    if (std::string error = quor::platform::LoadSettings(); !error.empty()) {
      quor::host::Complain(error);
      return 2;
    }
  }
  if (command == "script") return quor::host::RunScriptCommand(subArgc, subArgv);
  if (command == "call") return quor::host::RunCallCommand(subArgc, subArgv);
  if (command == "typelib") return quor::host::RunTypelibCommand(subArgc, subArgv);
  if (command == "register") return quor::host::RunRegisterCommand(subArgc, subArgv);
  if (command == "unregister") return quor::host::RunUnregisterCommand(subArgc, subArgv);
  if (command == "store") return quor::host::RunStoreCommand(subArgc, subArgv);
  if (command == "token") return quor::host::RunTokenCommand(subArgc, subArgv);
  if (command == "agent") return quor::host::RunAgentCommand(subArgc, subArgv);
  if (command == "origins") return quor::host::RunOriginsCommand(subArgc, subArgv);
  quor::host::Complain("unknown command \"" + command + "\" (see quorapp --help)");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  // Whatever a command lets escape is still a message and an exit code, not an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("quorapp: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorapp: %s\n", e.what());
  }
  return 1;
}
