#pragma once
// Envelopes: texts encrypted elsewhere with Triple-DES under the configured EnvelopeKey.
// The key never leaves this code: not in a result, a message or a log line.
#include <optional>
#include <string>

#include "platform/config/settings.h"
#include "platform/text/secret_string.h"

namespace quor::symm {

// The plaintext of the envelope, up to its first zero byte; empty text on any failure,
// a missing or unusable EnvelopeKey included.
std::string DecBuyEnvelopXml(const std::string& cipherBuyEnvelop);

// The EnvelopeKey of `settings` if it is usable: the Base64 text of 24 bytes (32 characters)
// kept in a settings file that neither group nor others may read. A file open to them is
// named on standard error, so that its owner can restrict it.
std::optional<platform::SecretString> UsableEnvelopeKey(const platform::Settings& settings);

}  // namespace quor::symm
