#pragma once
// The answer to a call that succeeded, written as JSON text without building its document:
// on the per-call path, the document and its serialisation cost more than the call's own
// text.
#include <nlohmann/json.hpp>
#include <string>

namespace quor::host::rpc {

// {"id":..,"jsonrpc":"2.0","result":..} for a scalar `id` and `result`, byte for byte what
// Dump gives for that document (invalid UTF-8 included).
std::string ResultLine(const nlohmann::json& id, const nlohmann::json& result);

}  // namespace quor::host::rpc
