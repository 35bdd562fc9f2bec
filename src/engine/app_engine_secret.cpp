// The engine's secret-sharing operations: threshold split and recovery of a short secret.
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "engine/app_engine.h"
#include "platform/config/settings.h"
#include "secret/recover.h"
#include "secret/sharing_scheme.h"
#include "secret/split.h"

namespace quor::engine {
namespace {

// Three shares of one compatible split (N 3, D 3, K 0) of "QuorApp".
constexpr std::string_view kSampleShares =
    "Tj0zLCBEPTMsIG49MSwgcD0xdWZYQ3pnZVEwRlZiN08zQXdFRjdWWFU3N08zeGdWdHQ3NkpBaXlOdUtQTDlxMlc4MC9haUw0"
    "VUxBZzFGQ3dVZjgzeTlUNWMzOVlBNnZlODBVNVJuUjRFdUovK1hPNlZTd2cxMzhENmFiTGRJVWZDaWRxZVg5SkRaaGRiTXNa"
    "NHZ6aTYwaXVZZ0lPWXI3Q001R1FicWgyWnJ2dkFFTGVIdE9vNExXZ3NZbXM9LCBTZWc9VVhWdmNsNnZaQT09LCBNdXN0PTAs"
    "IE11c3ROdW09MA==&&&Tj0zLCBEPTMsIG49MiwgcD0xdWZYQ3pnZVEwRlZiN08zQXdFRjdWWFU3N08zeGdWdHQ3NkpBaXlOd"
    "UtQTDlxMlc4MC9haUw0VUxBZzFGQ3dVZjgzeTlUNWMzOVlBNnZlODBVNVJuUjRFdUovK1hPNlZTd2cxMzhENmFiTGRJVWZDa"
    "WRxZVg5SkRaaGRiTXNaNHZ6aTYwaXVZZ0lPWXI3Q001R1FicWgyWnJ2dkFFTGVIdE9vNExXZ3NZbXM9LCBTZWc9VVhWdmNwZ"
    "G9GQT09LCBNdXN0PTAsIE11c3ROdW09MA==&&&Tj0zLCBEPTMsIG49MywgcD0xdWZYQ3pnZVEwRlZiN08zQXdFRjdWWFU3N0"
    "8zeGdWdHQ3NkpBaXlOdUtQTDlxMlc4MC9haUw0VUxBZzFGQ3dVZjgzeTlUNWMzOVlBNnZlODBVNVJuUjRFdUovK1hPNlZTd2"
    "cxMzhENmFiTGRJVWZDaWRxZVg5SkRaaGRiTXNaNHZ6aTYwaXVZZ0lPWXI3Q001R1FicWgyWnJ2dkFFTGVIdE9vNExXZ3NZbX"
    "M9LCBTZWc9VVhWdmN1dWFnQT09LCBNdXN0PTAsIE11c3ROdW09MA==&&&";

std::optional<secret::SharingScheme> ConfiguredScheme() {
  try {
    return secret::SharingSchemeFromName(platform::CurrentSettings()->SecretSharingScheme);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string CAppEngine::SecertSegment(const std::string& Secert, std::int16_t m, std::int16_t n, std::int16_t k) {
  auto scheme = ConfiguredScheme();
  if (!scheme) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(Secert.data());
  auto shares = secret::SplitSecret({bytes, Secert.size()}, m, n, k, *scheme);
  return shares.value_or(std::string());
}

std::string CAppEngine::SecertRecovery(const std::string& Seg) {
  auto secret = secret::RecoverSecret(Seg);
  if (!secret) return {};
  return std::string(secret->begin(), secret->end());
}

void CAppEngine::test() { secret::RecoverSecret(kSampleShares); }

}  // namespace quor::engine
