#include "platform/automation/typeinfo.h"

namespace quor::platform {

const char* AutoTypeName(AutoType t) {
  switch (t) {
    case AutoType::Text: return "text";
    case AutoType::Short: return "short";
    case AutoType::Long: return "long";
    case AutoType::Boolean: return "boolean";
    case AutoType::None: return "none";
  }
  return "none";
}

const char* MemberKindName(MemberKind k) {
  switch (k) {
    case MemberKind::Property: return "property";
    case MemberKind::Method: return "method";
    case MemberKind::Event: return "event";
  }
  return "method";
}

}  // namespace quor::platform
