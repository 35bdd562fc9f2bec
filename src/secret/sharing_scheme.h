#pragma once
// How share values are drawn (setting SecretSharingScheme).
//
// Compatible: 20-bit coefficients and values never reduced, the form recoverers already in
// use read with exact integer interpolation. Each share is the secret plus a number below
// 2^56, so one share reveals all but the secret's low bits.
// Modular: coefficients uniform below the prime and values reduced modulo it, so fewer
// than D shares reveal nothing. Same share text; recovery handles both.
#include <optional>
#include <string_view>

namespace quor::secret {

enum class SharingScheme { Compatible, Modular };

// "compatible" or "modular"; nullopt for anything else.
std::optional<SharingScheme> SharingSchemeFromName(std::string_view name);

}  // namespace quor::secret
