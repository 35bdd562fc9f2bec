#pragma once
// The control's type library, made from its interface declaration; registration writes it
// without creating a control.
#include "platform/automation/typeinfo.h"

namespace quor::control {

const platform::TypeLibDesc& QuorAppTypeLib();

}  // namespace quor::control
