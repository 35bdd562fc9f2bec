#include "platform/ui/page_origin.h"

#include <utility>

namespace quor::platform {
namespace {

thread_local std::string t_origin;

}  // namespace

const std::string& CurrentPageOrigin() { return t_origin; }

PageOriginScope::PageOriginScope(std::string origin) : m_previous(std::exchange(t_origin, std::move(origin))) {}

PageOriginScope::~PageOriginScope() { t_origin = std::move(m_previous); }

}  // namespace quor::platform
