#include "platform/crypto/prompt_caller.h"

namespace quor::platform::crypto {

namespace {
thread_local const void* t_caller = nullptr;
}

const void* CurrentPromptCaller() { return t_caller; }

PromptCallerScope::PromptCallerScope(const void* caller) : m_previous(t_caller) { t_caller = caller; }

PromptCallerScope::~PromptCallerScope() { t_caller = m_previous; }

}  // namespace quor::platform::crypto
