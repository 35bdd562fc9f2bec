#pragma once
// The quick reading of the JSON a page sends most: objects and arrays of printable ASCII
// strings without escapes, plain integers, booleans and null, as requests come. Anything
// else is left to the full parser, which alone explains what is wrong with a text.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quor::host::rpc {

// The value the full parser would make of `text`, or nullopt when `text` is not of this
// plain form (which says nothing about whether it is valid JSON).
std::optional<nlohmann::json> ScanPlainJson(std::string_view text);

}  // namespace quor::host::rpc
