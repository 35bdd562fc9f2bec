// Not built yet: no file is served.
#include "host/assets/assets.h"

namespace quor::host::assets {

std::optional<Asset> Find(std::string_view) { return std::nullopt; }

}  // namespace quor::host::assets
