#pragma once
// Every reason out-parameter (std::string* error, why, message) may be null, as may a failure's
// kind or an extra copy of a result: null means not wanted. Such parameters are written
// through these, so no function has to know whether its caller asked.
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
