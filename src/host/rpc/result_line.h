#pragma once
// The answer to a call that succeeded, written as JSON text without building its document:
// on the per-call path, the document and its serialisation cost more than the call's own
// text.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/automation/variant.h"

namespace quor::host::rpc {

// {"id":..,"jsonrpc":"2.0","result":..} for a scalar `id` and `result`, byte for byte what
// Dump gives for that document (invalid UTF-8 included).
std::string ResultLine(const nlohmann::json& id, const nlohmann::json& result);
// The same for an automation result, as VariantToJson gives it; ASCII text is written
// straight from its UTF-16 form.
std::string ResultLine(const nlohmann::json& id, const platform::Variant& result);

}  // namespace quor::host::rpc
