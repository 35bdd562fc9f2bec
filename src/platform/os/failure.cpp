#include "platform/os/failure.h"

namespace quor::platform {
namespace {

thread_local std::optional<Failure> t_noted;

}  // namespace

bool IsFailureCode(std::string_view code) {
  for (const FailureCode& c : kFailureCodes)
    if (c.code == code) return true;
  return false;
}

void NoteFailure(std::string_view code, std::string message) {
  t_noted = Failure{std::string(code), std::move(message)};
}

std::optional<Failure> TakeNotedFailure() {
  std::optional<Failure> noted = std::move(t_noted);
  t_noted.reset();
  return noted;
}

void ClearNotedFailure() { t_noted.reset(); }

}  // namespace quor::platform
