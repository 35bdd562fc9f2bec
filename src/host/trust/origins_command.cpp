#include "host/trust/origins_command.h"

#include <cstdio>
#include <string>

#include "host/rpc/host_support.h"
#include "host/trust/origin_approval.h"

namespace quor::host {

namespace {

constexpr const char* kUsage =
    "usage: quorapp origins SUBCOMMAND\n"
    "\n"
    "  list            the page origins you approved for the browser agent, one a line\n"
    "  revoke ORIGIN   forgets one (such as https://portal.example.com); a running agent asks\n"
    "                  again at that origin's next connection\n"
    "\n"
    "The agent asks through the pinentry program (setting PinEntryProgram) the first time a\n"
    "page of an origin neither its own nor in the setting AllowedOrigins connects; what you\n"
    "allow is kept in $QUORAPP_HOME/agent/approved-origins.\n";

}  // namespace

int RunOriginsCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string sub = argc >= 2 ? argv[1] : "";
  if (sub == "list" && argc == 2) {
    for (const auto& origin : trust::ApprovedOrigins()) std::printf("%s\n", origin.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (sub == "revoke" && argc == 3) {
    std::string error;
    if (!trust::Revoke(argv[2], &error)) {
      Complain("origins: " + error);
      return 1;
    }
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace quor::host
