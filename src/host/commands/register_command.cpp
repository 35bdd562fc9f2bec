#include "host/commands/register_command.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/module/module.h"
#include "host/common/host_support.h"
#include "host/rpc/control_client.h"
#include "platform/automation/class_loader.h"
#include "platform/automation/registration.h"
#include "platform/config/registry.h"
#include "platform/handles/c_handle.h"

namespace quor::host {
namespace {

using namespace quor::platform;

using RegisterFn = HRESULT (*)();

using ModulePtr = CHandle<void, &::dlclose>;

struct Action {
  const char* command;
  const char* entry;
  const char* done;     // what success did
  const char* typeLib;  // what SELFREG_E_TYPELIB means
  const char* classes;  // what SELFREG_E_CLASS means
};

constexpr Action kRegister{"register", "DllRegisterServer", "registered", "the type library could not be registered",
                           "the classes could not be registered"};
constexpr Action kUnregister{"unregister", "DllUnregisterServer", "unregistered",
                             "the type library is not registered, or could not be removed",
                             "the classes could not be removed"};

void Usage(const Action& action, std::FILE* to) {
  std::fprintf(to,
               "usage: quorapp %s [--system] [MODULE]\n"
               "\n"
               "Loads the control module and calls its %s, as the platform's registration tool\n"
               "does: the type library, the control and property-page classes with their ProgIDs,\n"
               "and the marks that the control is safe for scripting and for initialising, in\n"
               "%s. Hosts create the control by its ProgID from there.\n"
               "MODULE is the module's file; by default the quorappctrl library this program was\n"
               "built with. Prints the result code and what it means; the exit status is 0 only\n"
               "on success.\n"
               "\n"
               "  --system  the machine's registry, %s, for every user (root\n"
               "            only; the module must be root's). Hosts look in the user's registry\n"
               "            first, so a user's own registration wins.\n",
               action.command, action.entry, DefaultRegistryFile().c_str(), MachineRegistryFile().c_str());
}

std::string Meaning(const Action& action, HRESULT hr, const std::string& module) {
  if (hr == S_OK) return std::string("the module ") + module + " is " + action.done;
  if (hr == SELFREG_E_TYPELIB) return action.typeLib;
  if (hr == SELFREG_E_CLASS) return action.classes;
  return std::string("the module's ") + action.entry + " failed (a component category step, or an error of its own)";
}

int Run(const Action& action, int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    Usage(action, stdout);
    return 0;
  }
  bool system = false;
  std::vector<const char*> operands;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--system")
      system = true;
    else
      operands.push_back(argv[i]);
  }
  if (operands.size() > 1) {
    Usage(action, stderr);
    return 2;
  }
  const Registry target = system ? MachineRegistry() : Registry();
  if (system && ::geteuid() != 0) {
    Complain(std::string(action.command) + " --system: only root may change the machine's registry " +
             target.File().string() + " (run it with sudo)");
    return 1;
  }
  std::string module;
  if (!operands.empty()) {
    // Loaded by its path, never looked up in the library path by a bare name.
    std::error_code ec;
    module = std::filesystem::absolute(operands[0], ec).string();
    if (ec) module = operands[0];
  } else if (std::optional<std::string> own = ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject))) {
    module = *own;
  } else {
    Complain(std::string(action.command) + ": the control module this program was built with cannot be found");
    return 1;
  }
  // What hosts would refuse to load is not worth registering.
  if (std::string problem = ModuleFileProblem(module, target.TrustedOwners()); !problem.empty()) {
    Complain(std::string(action.command) + ": " + module + ": " + problem);
    return 1;
  }
  ModulePtr handle(::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) {
    const char* why = ::dlerror();
    Complain(std::string(action.command) + ": " + module + " cannot be loaded: " + (why ? why : "unknown error"));
    return 1;
  }
  auto entry = reinterpret_cast<RegisterFn>(::dlsym(handle.get(), action.entry));
  if (!entry) {
    Complain(std::string(action.command) + ": " + module + " has no " + action.entry +
             " export: it is not a module that registers itself");
    return 1;
  }
  DirectRegistrations(target.Scope());
  const HRESULT hr = entry();
  std::printf("%s: %s\n", rpc::ResultCodeText(hr).c_str(), Meaning(action, hr, module).c_str());
  std::fflush(stdout);
  if (Failed(hr)) {
    // The result code cannot say that the registry file itself is at fault; the file can.
    std::string why;
    if (!target.Read(&why)) Complain(why);
    return 1;
  }
  return 0;
}

}  // namespace

int RunRegisterCommand(int argc, char** argv) { return Run(kRegister, argc, argv); }

int RunUnregisterCommand(int argc, char** argv) { return Run(kUnregister, argc, argv); }

}  // namespace quor::host
