#pragma once
// The files the browser agent serves: the demo page and the JavaScript client, built into
// the program.
#include <optional>
#include <string_view>

namespace quor::host::assets {

struct Asset {
  std::string_view contentType;  // "text/html; charset=utf-8", "text/javascript; charset=utf-8"
  std::string_view body;
};

// The file served at `path` ("/" or "/quorapp.js"), or nullopt.
std::optional<Asset> Find(std::string_view path);

// The client holds this token, a JavaScript string literal, once; the agent puts the type
// library's JSON in its place when it serves the client.
inline constexpr std::string_view kTypeLibToken = "\"@QUORAPP_TYPELIB@\"";

}  // namespace quor::host::assets
