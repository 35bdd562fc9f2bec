// Not built yet: nothing is approved and nobody is asked.
#include "host/trust/origin_approval.h"

namespace quor::host::trust {

std::vector<std::string> ApprovedOrigins() { return {}; }
bool IsApproved(const std::string&) { return false; }
bool Approve(const std::string&, std::string* error) {
  if (error) *error = "origin approvals are not built yet";
  return false;
}
bool Revoke(const std::string&, std::string* error) {
  if (error) *error = "origin approvals are not built yet";
  return false;
}
bool AskPerson(const std::string&, std::string* error) {
  if (error) *error = "origin approvals are not built yet";
  return false;
}

}  // namespace quor::host::trust
