// Not built yet.
#include "host/trust/user_service.h"

namespace quor::host::trust {

bool InstallUserService(const std::string&, std::string* message) {
  if (message) *message = "the user service is not built yet";
  return false;
}
bool UninstallUserService(std::string* message) {
  if (message) *message = "the user service is not built yet";
  return false;
}

}  // namespace quor::host::trust
