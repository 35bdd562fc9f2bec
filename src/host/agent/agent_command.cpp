#include "host/agent/agent_command.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "host/agent/agent_server.h"
#include "host/agent/inherited_sockets.h"
#include "host/trust/user_service.h"
#include "platform/config/settings.h"

namespace quor::host {

namespace {

constexpr const char* kHelp =
    "usage: quorapp agent [--port N]\n"
    "       quorapp agent --install-user-service [--from-build-tree] | --uninstall-user-service\n"
    "\n"
    "The browser agent: web pages on this computer drive controls through it. It listens on\n"
    "127.0.0.1 and ::1 only, on port N, else the setting AgentPort (28199); 0 picks a free port.\n"
    "Once it accepts connections it writes \"listening on http://127.0.0.1:N/\" to standard error.\n"
    "\n"
    "Started by systemd for a page's first connection (the user units quorapp-agent.socket and\n"
    "quorapp-agent.service), it serves the sockets systemd passes instead, on their port: each\n"
    "must be a listening TCP socket on 127.0.0.0/8 or ::1, else the agent does not start, and\n"
    "--port is an error. It then exits once nothing has used it for the setting AgentIdleExit's\n"
    "seconds (600; 0 never): no page, no connection, no question waiting and no batch running.\n"
    "Connections that come after that wait in systemd's socket, which starts the agent again.\n"
    "\n"
    "  GET /            the demo page\n"
    "  GET /quorapp.js  the JavaScript client\n"
    "  /rpc             WebSocket: one page, one control of its own; each text message is one\n"
    "                   JSON-RPC 2.0 request answered as quorapp script answers a line, events\n"
    "                   come as notifications\n"
    "\n"
    "Every request must name the agent in its Host header (127.0.0.1:N, localhost:N or [::1]:N),\n"
    "else 403. A handshake's Origin must be the agent's own, listed in the setting AllowedOrigins,\n"
    "or approved by the person, who is asked once through PinEntryProgram (quorapp origins lists\n"
    "and revokes approvals); without an Origin, or refused, it gets 403. A message over 16 MiB\n"
    "closes its connection with 1009, a binary one with 1003, a malformed frame with 1002; more\n"
    "than 64 pages at once get 503. Connections that are no page yet are capped (256 in all, 64 per\n"
    "peer address; more are closed at once) and closed after 10 s without a whole request; a\n"
    "request with two Host or two Origin headers gets 400. Messages held at once over all pages\n"
    "are capped at 64 MiB: a page over it waits. SIGINT or SIGTERM stops the agent once running\n"
    "batches end, dropping pages that do not answer its close within 2 s.\n"
    "\n"
    "  --port N                  listen on port N\n"
    "  --install-user-service    start the agent with the person's session (a systemd user unit,\n"
    "                            else an XDG autostart entry), for an install without the package\n"
    "  --from-build-tree         let --install-user-service name a program in a CMake build tree,\n"
    "                            whose start at login breaks once that folder moves or goes\n"
    "  --uninstall-user-service  remove that again\n";

// Every connection is a descriptor, and the session's default soft limit (often 1024) is
// far below what the hard limit allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    Complain(std::string("agent: the descriptor limit stays as it is: ") + std::strerror(errno));
}

// Messages of megabytes come and go; blocks this large get memory of their own, handed
// back when freed, instead of heap the allocator keeps (its threshold would otherwise rise
// to the largest block freed so far).
void KeepLargeBlocksApart() { ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

int ServiceCommand(bool install, bool fromBuildTree) {
  std::string message;
  bool ok = false;
  if (install) {
    std::error_code ec;
    std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) {
      Complain("agent: the program's own path is unknown: " + ec.message());
      return 1;
    }
    ok = trust::InstallUserService(program.string(), fromBuildTree, &message);
  } else {
    ok = trust::UninstallUserService(&message);
  }
  if (!ok) {
    Complain("agent: " + message);
    return 1;
  }
  std::printf("%s\n", message.c_str());
  return 0;
}

}  // namespace

int RunAgentCommand(int argc, char** argv) {
  std::optional<std::uint16_t> port;
  int service = 0;  // 1 install, -1 uninstall
  bool fromBuildTree = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--port" && i + 1 < argc) {
      std::uint16_t value = 0;
      if (!ParsePort(argv[++i], &value)) {
        Complain("agent: --port takes a number from 0 to 65535, not \"" + std::string(argv[i]) + "\"");
        return 2;
      }
      port = value;
    } else if ((a == "--install-user-service" || a == "--uninstall-user-service") && !service) {
      service = a == "--install-user-service" ? 1 : -1;
    } else if (a == "--from-build-tree") {
      fromBuildTree = true;
    } else {
      Complain("agent: unexpected argument \"" + a + "\" (see quorapp agent --help)");
      return 2;
    }
  }
  if (service && port) {
    Complain("agent: --port does not go with " + std::string(service > 0 ? "--install" : "--uninstall") +
             "-user-service");
    return 2;
  }
  if (fromBuildTree && service <= 0) {
    Complain("agent: --from-build-tree goes only with --install-user-service");
    return 2;
  }
  if (service) return ServiceCommand(service > 0, fromBuildTree);

  // Taken first, so that no program the agent starts inherits them.
  std::string error;
  std::optional<agent::InheritedSockets> inherited = agent::TakeInheritedSockets(&error);
  if (!inherited) {
    Complain(error);
    return 1;
  }
  const bool activated = !inherited->sockets.empty();
  if (activated && port) {
    Complain("agent: --port does not go with the sockets systemd passed: the agent serves those, on port " +
             std::to_string(inherited->port) + " (set the port in quorapp-agent.socket instead)");
    return 2;
  }

  RaiseDescriptorLimit();
  KeepLargeBlocksApart();
  std::shared_ptr<const platform::Settings> settings = platform::CurrentSettings();
  agent::AgentServer server(settings);
  auto listen = [&] {
    if (activated) return server.Adopt(std::move(*inherited), std::chrono::seconds(settings->AgentIdleExit), &error);
    return server.Listen(port.value_or(settings->AgentPort), &error);
  };
  if (!server.Prepare(&error) || !listen()) {
    Complain(error);
    return 1;
  }
  server.Serve();
  return 0;
}

}  // namespace quor::host
