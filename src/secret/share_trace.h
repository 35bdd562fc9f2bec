#pragma once
// The sharing module's messages. A failure's reason is for the person who asked, on
// standard error; a success is only a trace, in the diagnostic log while that is on, since
// a host that a page drives would otherwise print it on every call. A message that cannot
// be written never changes a result.
#include <string_view>

namespace quor::secret {

// The reason a split or a recovery failed, as one line on standard error.
void ShareFailure(std::u16string_view message);

// A split's or a recovery's success, as one line of the diagnostic log, or nothing.
void ShareSuccess(std::u16string_view message);

}  // namespace quor::secret
