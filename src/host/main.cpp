// quorapp: hosts the control for scripts and shells, and manages the certificate store.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "host/agent/agent_command.h"
#include "host/commands/commands.h"
#include "host/commands/register_command.h"
#include "host/commands/status_command.h"
#include "host/commands/store_command.h"
#include "host/commands/token_command.h"
#include "host/trust/origins_command.h"
#include "platform/config/settings.h"

namespace {

// The commands: what runs each, and what the usage text shows of it: its arguments and what
// it does (lines apart by "\n").
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* arguments;
  const char* summary;
};

constexpr Command kCommands[] = {
    {"script", quor::host::RunScriptCommand, "[--props FILE.json] [--save-props FILE.json]",
     "one control, JSON-RPC 2.0 on standard input and output, one object a line"},
    {"call", quor::host::RunCallCommand, "METHOD [ARG...]", "one call; prints the result alone on standard output"},
    {"typelib", quor::host::RunTypelibCommand, "", "the control's type library as JSON"},
    {"failures", quor::host::RunFailuresCommand, "", "the codes that say why a call failed, as JSON"},
    {"register", quor::host::RunRegisterCommand, "[--system] [MODULE]",
     "registers the control module, so that hosts can create the control;\n"
     "--system for every user of the computer"},
    {"unregister", quor::host::RunUnregisterCommand, "[--system] [MODULE]", "removes the module's registration"},
    {"store", quor::host::RunStoreCommand, "...", "the personal certificate store (quorapp store --help)"},
    {"token", quor::host::RunTokenCommand, "list",
     "the USB keys and smart cards of the PKCS#11 modules, and their\n"
     "certificates (quorapp token --help)"},
    {"agent", quor::host::RunAgentCommand, "[--port N]",
     "the browser agent: web pages on this computer drive controls over\n"
     "WebSocket at ws://127.0.0.1:N/rpc (quorapp agent --help)"},
    {"origins", quor::host::RunOriginsCommand, "...",
     "the page origins approved for the agent (quorapp origins --help)"},
    {"status", quor::host::RunStatusCommand, "[--port N]",
     "what is in force: the agent, the registration, the settings, the\n"
     "approved origins, the tokens"},
};

// Summaries start in this column; a command whose name and arguments reach it has its summary
// begin on the next line.
constexpr std::size_t kSummaryColumn = 21;

std::string Usage() {
  std::string usage =
      "usage: quorapp COMMAND [ARGS]\n"
      "\n"
      "commands:\n";
  for (const Command& c : kCommands) {
    std::string line = std::string("  ") + c.name + (*c.arguments ? " " : "") + c.arguments;
    if (line.size() + 2 > kSummaryColumn) {
      usage += line + "\n";
      line.clear();
    }
    line.resize(kSummaryColumn, ' ');
    for (char ch : std::string_view(c.summary)) {
      line += ch;
      if (ch == '\n') line.append(kSummaryColumn, ' ');
    }
    usage += line + "\n";
  }
  return usage +
         "\n"
         "Every command takes --help; quorapp --version prints the version.\n"
         "Settings: $QUORAPP_CONFIG, else $XDG_CONFIG_HOME/quorapp/quorapp.toml; data: $QUORAPP_HOME,\n"
         "else $XDG_DATA_HOME/quorapp; registry: $XDG_CONFIG_HOME/quorapp/registry.json, then the\n"
         "machine's, /var/lib/quorapp/registry.json.\n";
}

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
  for (const Command& c : kCommands)
    if (command == c.name) return c.run(subArgc, subArgv);
  quor::host::Complain("unknown command \"" + command + "\" (see quorapp --help)");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--version")) {
    std::puts("quorapp " QUORAPP_VERSION);
    return 0;
  }
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(Usage().c_str(), argc < 2 ? stderr : stdout);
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
