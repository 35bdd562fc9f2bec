#include "platform/ui/page_context.h"

#include <utility>

namespace quor::platform {
namespace {

thread_local const PageContext* t_context = nullptr;

}  // namespace

const PageContext& CurrentPageContext() {
  static const PageContext kNone;
  return t_context ? *t_context : kNone;
}

PageContextScope::PageContextScope(PageContext context)
    : m_owned(std::move(context)), m_previous(std::exchange(t_context, &m_owned)) {}

PageContextScope::PageContextScope(const PageContext* context) : m_previous(std::exchange(t_context, context)) {}

PageContextScope::~PageContextScope() { t_context = m_previous; }

}  // namespace quor::platform
