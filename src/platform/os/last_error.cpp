#include "platform/os/last_error.h"

namespace quor::platform {
namespace {

thread_local std::uint32_t t_lastError = 0;

}  // namespace

std::uint32_t LastCryptError() { return t_lastError; }
void SetLastCryptError(std::uint32_t code) { t_lastError = code; }

}  // namespace quor::platform
