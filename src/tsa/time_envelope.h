#pragma once
// The time-released key envelope: a key text sealed together with a release time, and the
// release test against the time a time-stamp service states.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tsa/ts_client.h"

namespace quor::tsa {

// The longest key text and release time an envelope takes: the release time is compared
// with local time text of the form "2008-01-01 09:01:10".
inline constexpr std::size_t kMaxEnvelopeKeyBytes = 256;
inline constexpr std::size_t kMaxReleaseTimeBytes = 19;

// One exchange with the time-stamp service: the request text sent, the service's answer.
using TsExchange = std::function<TsServiceAnswer(const std::string& requestText)>;

// Key + "&&&" + Base64 of the release time's bytes: the text to encrypt to the recipient.
// Nullopt for a key over kMaxEnvelopeKeyBytes, or a release time empty or over
// kMaxReleaseTimeBytes.
std::optional<std::string> TimeEnvelopePlaintext(std::string_view key, std::string_view releaseTime);

// The key text of a decrypted envelope, when the service's time is later than the release
// time; empty text otherwise. Text without "&&&" (a failed decryption's empty text among
// them), an empty time part and a time part that decodes to more than 127 bytes are refused
// before anything is sent. Otherwise the settings' TimeProbeRequest goes through `exchange`
// once, and the key is released only when the answer is a token that verifies, that is the
// service's own word (see below), and whose time, as local time text, compares greater than
// the release time as a byte string.
//
// The service's own word: an answer that `exchange` reports authenticated (HTTPS with a
// verified server), or a token whose signer is the certificate in the settings'
// TimeStampServiceTSACertFile or is issued by it, and is a time-stamping certificate
// (extended key usage critical, id-kp-timeStamping alone) valid at the token's time. A token
// time that does not convert to a calendar time never releases the key. Anyone on the path of a plain HTTP
// exchange could otherwise answer with a token signed by a certificate of their own making,
// carrying any time they like.
std::string OpenTimeEnvelope(std::string_view plaintext, const TsExchange& exchange);

}  // namespace quor::tsa
