#pragma once
// Parsing JSON that comes from outside: a page's requests and property files.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quor::host::rpc {

// Arrays and objects nested this deep are kept, but empty. Requests and property bags need
// three levels; keeping every value shallow means the library's recursive copy, dump and
// comparison can never exhaust the stack, however deep the text nests.
inline constexpr std::size_t kMaxJsonDepth = 16;

// Exactly one JSON value, or nullopt with the reason in *why ("syntax error while parsing
// ..."). Never throws for bad text, a number out of a double's range included; strings are
// moved into the value rather than copied.
std::optional<nlohmann::json> ParseJson(std::string_view text, std::string* why);

}  // namespace quor::host::rpc
