#include "secret/sharing_scheme.h"

namespace quor::secret {

std::optional<SharingScheme> SharingSchemeFromName(std::string_view name) {
  if (name == "compatible") return SharingScheme::Compatible;
  if (name == "modular") return SharingScheme::Modular;
  return std::nullopt;
}

}  // namespace quor::secret
