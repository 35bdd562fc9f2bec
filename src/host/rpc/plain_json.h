#pragma once
// The quick reading of the JSON a page sends most: objects and arrays of printable ASCII
// strings without escapes, plain integers, booleans and null, as requests come. Anything
// else is left to the full parser, which alone explains what is wrong with a text.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/variant.h"

namespace quor::host::rpc {

// The value the full parser would make of `text`, or nullopt when `text` is not of this
// plain form (which says nothing about whether it is valid JSON).
std::optional<nlohmann::json> ScanPlainJson(std::string_view text);

// A request of the plain form that needs nothing checked beyond its member: "jsonrpc" is
// "2.0", "method" a string, "id" (if any) a string, an integer or null, and "params" (if
// any) an array of text, 32-bit integers, booleans and null, its arguments as JsonToVariant
// makes them. Members of other names are read and ignored, and a repeated one counts by its
// last value, as with the full parser.
struct PlainCall {
  std::optional<nlohmann::json> id;  // none for a notification
  std::string method;
  std::vector<platform::Variant> args;
};
// The call `text` makes, or nullopt when it is not such a request (the full reading then
// decides what it is).
std::optional<PlainCall> ScanPlainCall(std::string_view text);

}  // namespace quor::host::rpc
