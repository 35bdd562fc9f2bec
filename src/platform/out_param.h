#pragma once
// Out-parameters for a reason or a message (std::string* error, why, message) are optional:
// a caller that does not want the text passes null. They are written only through these, so
// no function has to know whether its caller asked.
#include <utility>

namespace quor::platform {

template <class T, class V>
void SetIfWanted(T* out, V&& value) {
  if (out) *out = std::forward<V>(value);
}

// For a function that reads back what it wrote: the caller's variable, else `scratch`.
template <class T>
T& WantedOr(T* out, T& scratch) {
  return out ? *out : scratch;
}

}  // namespace quor::platform
