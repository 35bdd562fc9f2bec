#pragma once
// Whose call runs on this thread: the page it serves, as the prompts and questions that call
// raises need it. Set by the host around a page's calls and carried whole to the workers a
// call starts. The script host and the command line set none: their one caller is the user's
// own program, and prompts are told to nobody.
#include <string>

#include "platform/ui/prompt_observer.h"

namespace quor::platform {

struct PageContext {
  // The page's control, which tells one page's PIN prompts and pauses from another's; null is
  // one caller of its own.
  const void* caller = nullptr;
  // The page's origin, named in the questions put to the person; empty for the user's programs.
  std::string origin{};
  // Told when a prompt for the page opens and closes.
  PromptObserver observer{};
};

// The context set on this thread (an empty one when none).
const PageContext& CurrentPageContext();

// Sets the context while it lives; nested scopes give back the one before.
class PageContextScope {
 public:
  // Takes `context` as this thread's.
  explicit PageContextScope(PageContext context);
  // Makes `*context` this thread's. It must outlive the scope and may change meanwhile, on
  // this thread: the agent learns its page's origin only once the page connects.
  explicit PageContextScope(const PageContext* context);
  ~PageContextScope();
  PageContextScope(const PageContextScope&) = delete;
  PageContextScope& operator=(const PageContextScope&) = delete;

 private:
  PageContext m_owned;
  const PageContext* m_previous;
};

}  // namespace quor::platform
