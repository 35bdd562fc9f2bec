#pragma once
// How share values are drawn (setting SecretSharingScheme).
//
// Compatible: 20-bit coefficients and values never reduced, the form recoverers already in
// use read with exact integer interpolation. Each share is the secret plus a number below
// 2^57 (below 2^(4D + 17) for threshold D), so one share reveals all but the secret's last
// 8 bytes.
// Modular: coefficients uniform below the prime and values reduced modulo it, so fewer
// than D shares reveal nothing. Same share text; recovery handles both.
#include <optional>
#include <string_view>

namespace quor::secret {

enum class SharingScheme { Compatible, Modular };

// "compatible" or "modular"; nullopt for anything else.
std::optional<SharingScheme> SharingSchemeFromName(std::string_view name);

}  // namespace quor::secret
