#include "platform/ui/prompt_observer.h"

#include "platform/ui/page_context.h"

namespace quor::platform {

OpenPrompt::OpenPrompt(std::string_view kind) : m_observer(CurrentPageContext().observer), m_kind(kind) {
  if (m_observer) m_observer(m_kind, true);
}

OpenPrompt::~OpenPrompt() {
  if (m_observer) m_observer(m_kind, false);
}

}  // namespace quor::platform
