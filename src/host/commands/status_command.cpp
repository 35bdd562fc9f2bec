#include "host/commands/status_command.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "host/commands/agent_probe.h"
#include "host/commands/cert_listing.h"
#include "host/common/host_support.h"
#include "host/rpc/control_client.h"
#include "host/trust/origin_approval.h"
#include "platform/automation/class_loader.h"
#include "platform/automation/registration.h"
#include "platform/config/registry.h"
#include "platform/config/settings.h"
#include "platform/crypto/token_providers.h"

namespace quor::host {
namespace {

using namespace quor::platform;

constexpr const char* kUsage =
    "usage: quorapp status [--port N]\n"
    "\n"
    "What is in force for this user: whether an agent answers on its port (AgentPort, or N)\n"
    "and whose it is, the registry that provides the control (the user's or the machine's)\n"
    "and its module, the settings file, the number of approved origins, and the PKCS#11\n"
    "modules with their tokens. The exit status is 0 when hosts can create the control.\n";

constexpr auto kProbeTimeout = std::chrono::seconds(2);

std::string UserName(uid_t uid) {
  std::string name = "uid " + std::to_string(uid);
  if (const passwd* pw = ::getpwuid(uid)) return std::string(pw->pw_name) + " (" + name + ")";
  return name;
}

void Agent(std::uint16_t port) {
  const std::string where = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::optional<uid_t> owner = LoopbackListenerOwner(port);
  if (!owner) {
    Print("agent: none listens at " + where);
    return;
  }
  // A socket held by systemd for the agent answers too: the connection starts the agent.
  const bool answers = AgentAnswers(port, kProbeTimeout);
  Print("agent: " + std::string(answers ? "answers" : "something that is no agent listens") + " at " + where +
        ", its socket belongs to " + UserName(*owner) + (*owner == ::geteuid() ? "" : ", another user"));
}

bool Control() {
  std::string why;
  std::optional<FoundClass> found = FindClassByProgId(rpc::kControlProgId, &why);
  if (!found) {
    if (why.empty())
      why = std::string(rpc::kControlProgId) + " is not registered (in " + DefaultRegistryFile().string() + " or " +
            MachineRegistryFile().string() + "); run `quorapp register`";
    Print("control: " + why);
    return false;
  }
  const bool machine = found->registry.Scope() == RegistryScope::Machine;
  Print("control: " + std::string(rpc::kControlProgId) + " from the " + (machine ? "machine's" : "user's") +
        " registry " + found->registry.File().string());
  const std::string* module = found->tree.GetValue(ClassKey(found->clsid) + "\\InprocServer32", "");
  if (!module || module->empty()) {
    Print("  module: none registered");
    return false;
  }
  std::string problem = ModuleFileProblem(*module, found->registry.TrustedOwners());
  Print("  module: " + Printable(*module) + (problem.empty() ? "" : " (refused: " + problem + ")"));
  return problem.empty();
}

void SettingsFile() {
  const std::filesystem::path file = SettingsFilePath();
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0)
    Print("settings: " + Printable(file.string()));
  else
    Print("settings: every default (" + Printable(file.string()) + " does not exist)");
}

void Tokens() {
  auto inventory = platform::crypto::DescribeTokens();
  if (inventory.modules.empty()) Print("PKCS#11: no module loaded");
  for (const auto& m : inventory.modules) {
    std::string tokens;
    for (const auto& t : m.tokens) tokens += std::string(tokens.empty() ? "" : ", ") + "\"" + Printable(t.label) + "\"";
    Print("PKCS#11: " + Printable(m.name) + " (" + Printable(m.file) +
          "): " + (m.tokens.empty() ? std::string("no token") : "token " + tokens));
  }
}

}  // namespace

int RunStatusCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::shared_ptr<const Settings> settings = CurrentSettings();
  std::uint16_t port = settings->AgentPort;
  if (argc == 3 && std::string(argv[1]) == "--port") {
    if (!ParsePort(argv[2], &port)) {
      Complain("status: --port takes a number from 0 to 65535, not \"" + std::string(argv[2]) + "\"");
      return 2;
    }
  } else if (argc != 1) {
    Complain("status: unexpected argument \"" + std::string(argv[1]) + "\" (see quorapp status --help)");
    return 2;
  }
  Agent(port);
  const bool control = Control();
  SettingsFile();
  const std::size_t origins = trust::ApprovedOrigins().size();
  Print("origins: " + std::to_string(origins) + " approved" + (origins ? " (quorapp origins list)" : ""));
  Tokens();
  return control ? 0 : 1;
}

}  // namespace quor::host
