#pragma once
// Starting the browser agent with the person's session: a systemd user unit, or an XDG
// autostart entry where there is no systemd user session.
#include <string>

namespace quor::host::trust {

// `program` is the absolute path of the quorapp binary. False, with a sentence in *message,
// on failure; on success *message says what was written.
bool InstallUserService(const std::string& program, std::string* message);
bool UninstallUserService(std::string* message);

}  // namespace quor::host::trust
