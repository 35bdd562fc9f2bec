#pragma once
// Starting the browser agent with the person's session: a systemd user unit, or an XDG
// autostart entry where there is no systemd user session.
#include <string>

namespace quor::host::trust {

// `program` is the absolute path of the quorapp binary. A program inside a CMake build tree
// (a CMakeCache.txt in its folder or one above) is refused unless `fromBuildTree`: the
// session's start would break once that folder moved or went. False, with a sentence in
// *message, on failure; on success *message says what was written.
bool InstallUserService(const std::string& program, bool fromBuildTree, std::string* message);
bool UninstallUserService(std::string* message);

}  // namespace quor::host::trust
