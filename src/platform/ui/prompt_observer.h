#pragma once
// Who wants to know that the person is being asked something: the agent tells the page whose
// call raised a PIN prompt or a question, so that the page can say "waiting for your PIN".
// Set on the thread that serves the page's calls and on the workers its calls start.
#include <functional>
#include <string_view>

namespace quor::platform {

// `kind` is "pin" or "confirm"; `open` true when the prompt appears, false when it is gone.
// Called on the prompting thread; it must not throw.
using PromptObserver = std::function<void(std::string_view kind, bool open)>;

// The observer for prompts raised on this thread while the scope lives (nested scopes give
// back the previous one).
class PromptObserverScope {
 public:
  explicit PromptObserverScope(PromptObserver observer);
  ~PromptObserverScope();
  PromptObserverScope(const PromptObserverScope&) = delete;
  PromptObserverScope& operator=(const PromptObserverScope&) = delete;

 private:
  PromptObserver m_previous;
};

// The observer set on this thread (empty when none), to hand to a worker the call starts.
PromptObserver CurrentPromptObserver();

// Around one prompt: tells the observer it opened, and that it closed however it ends.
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
