#pragma once
// `quorapp register [MODULE]` and `quorapp unregister [MODULE]`: a module's own
// DllRegisterServer or DllUnregisterServer, called as the platform's registration tool does.

namespace quor::host {

int RunRegisterCommand(int argc, char** argv);
int RunUnregisterCommand(int argc, char** argv);

}  // namespace quor::host
