#include "host/trust/origins_command.h"

#include <cstdio>
#include <string>

#include "host/common/host_support.h"
#include "host/trust/origin_approval.h"
#include "host/trust/origin_refusals.h"

namespace quor::host {

namespace {

constexpr const char* kUsage =
    "usage: quorapp origins SUBCOMMAND\n"
    "\n"
    "  list            the page origins you approved for the browser agent, one a line, then\n"
    "                  those you refused since the agent started, each followed by \" refused\"\n"
    "  revoke ORIGIN   forgets one, approved or refused (such as https://portal.example.com,\n"
    "                  with or without its trailing slash), and says what it removed; a\n"
    "                  running agent asks again at that origin's next connection\n"
    "\n"
    "The agent asks through the pinentry program (setting PinEntryProgram) the first time a\n"
    "page of an origin neither its own nor in the setting AllowedOrigins connects; what you\n"
    "allow is kept in $QUORAPP_HOME/agent/approved-origins, what you refuse until the agent\n"
    "restarts.\n";

// An origin as an address bar shows it, "https://portal.example.com/", is that origin: one
// slash right after the host and port is dropped; a longer path stays, and is no origin.
std::string AsOrigin(std::string text) {
  const std::size_t scheme = text.find("://");
  if (scheme != std::string::npos && text.size() > scheme + 4 && text.find('/', scheme + 3) == text.size() - 1)
    text.pop_back();
  return text;
}

}  // namespace

int RunOriginsCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string sub = argc >= 2 ? argv[1] : "";
  if (sub == "list" && argc == 2) {
    for (const auto& origin : trust::ApprovedOrigins()) std::printf("%s\n", origin.c_str());
    for (const auto& origin : trust::RefusedOrigins()) std::printf("%s refused\n", origin.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (sub == "revoke" && argc == 3) {
    const std::string origin = AsOrigin(argv[2]);
    std::string error;
    // A refusal forgotten is enough, unless the origin is approved as well.
    const bool wasRefused = trust::ForgetRefusal(origin, &error);
    if (wasRefused) std::printf("removed the refusal of %s\n", origin.c_str());
    if (wasRefused && !trust::IsApproved(origin)) return std::fflush(stdout) == 0 ? 0 : 1;
    if (!trust::Revoke(origin, &error)) {
      Complain("origins: " + error);
      return 1;
    }
    std::printf("removed the approval of %s\n", origin.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace quor::host
