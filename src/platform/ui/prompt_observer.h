#pragma once
// Who wants to know that the person is being asked something: the agent tells the page whose
// call raised a PIN prompt or a question, so that the page can say "waiting for your PIN".
// The observer is the page context's (page_context.h).
#include <functional>
#include <string_view>

namespace quor::platform {

// `kind` is "pin" or "confirm"; `open` true when the prompt appears, false when it is gone.
// Called on the prompting thread; it must not throw.
using PromptObserver = std::function<void(std::string_view kind, bool open)>;

// Around one prompt: tells the page context's observer it opened, and that it closed however
// it ends.
class OpenPrompt {
 public:
  explicit OpenPrompt(std::string_view kind);
  ~OpenPrompt();
  OpenPrompt(const OpenPrompt&) = delete;
  OpenPrompt& operator=(const OpenPrompt&) = delete;

 private:
  PromptObserver m_observer;
  std::string_view m_kind;
};

}  // namespace quor::platform
