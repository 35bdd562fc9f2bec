// The served files, embedded from demo.html and quorapp.js beside this file.
#include "host/assets/assets.h"

#include "host/assets/embedded_files.h"

namespace quor::host::assets {

std::optional<Asset> Find(std::string_view path) {
  if (path == "/") return Asset{"text/html; charset=utf-8", embedded::kDemoHtml};
  if (path == "/quorapp.js") return Asset{"text/javascript; charset=utf-8", embedded::kQuorAppJs};
  return std::nullopt;
}

}  // namespace quor::host::assets
