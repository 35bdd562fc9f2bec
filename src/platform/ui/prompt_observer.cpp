#include "platform/ui/prompt_observer.h"

#include <utility>

namespace quor::platform {
namespace {

thread_local PromptObserver t_observer;

}  // namespace

PromptObserverScope::PromptObserverScope(PromptObserver observer) : m_previous(std::move(t_observer)) {
  t_observer = std::move(observer);
}

PromptObserverScope::~PromptObserverScope() { t_observer = std::move(m_previous); }

PromptObserver CurrentPromptObserver() { return t_observer; }

OpenPrompt::OpenPrompt(std::string_view kind) : m_observer(t_observer), m_kind(kind) {
  if (m_observer) m_observer(m_kind, true);
}

OpenPrompt::~OpenPrompt() {
  if (m_observer) m_observer(m_kind, false);
}

}  // namespace quor::platform
