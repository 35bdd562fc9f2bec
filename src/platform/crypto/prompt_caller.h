#pragma once
// Who a PIN prompt is raised for: the page (its control) whose call needs the login. Set on
// the thread that serves the call, and carried to the workers the call starts, so that a
// provider can tell one page's prompts from another's. No caller set is one caller of its
// own (a script host has one control).
namespace quor::platform::crypto {

const void* CurrentPromptCaller();

class PromptCallerScope {
 public:
  explicit PromptCallerScope(const void* caller);
  ~PromptCallerScope();
  PromptCallerScope(const PromptCallerScope&) = delete;
  PromptCallerScope& operator=(const PromptCallerScope&) = delete;

 private:
  const void* m_previous;
};

}  // namespace quor::platform::crypto
