#pragma once
// The sharing module's diagnostic messages. They go where the component's messages for a
// person go (standard error); a message that cannot be shown never changes a result.
#include <string_view>

namespace quor::secret {

void ShareTrace(std::u16string_view message);

}  // namespace quor::secret
