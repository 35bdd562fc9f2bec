#include "tsa/time_envelope.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <ctime>

#include "core/base64.h"
#include "platform/config/settings.h"
#include "platform/crypto/credential_files.h"
#include "platform/handles/c_handle.h"
#include "platform/handles/ossl.h"
#include "platform/os/failure.h"
#include "platform/os/file_handle.h"

namespace quor::tsa {

namespace {

constexpr std::string_view kSeparator = "&&&";
// The release time's buffer holds this many bytes and a terminator.
constexpr std::size_t kMaxDecodedTimeBytes = 127;
// A certificate file is a few KiB; anything far larger is not one.
constexpr std::size_t kMaxTsaCertFileBytes = 64 * 1024;

struct SealedKey {
  std::string key;
  std::string releaseTime;
};

std::optional<SealedKey> SplitEnvelope(std::string_view plaintext) {
  const std::size_t at = plaintext.find(kSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view timePart = plaintext.substr(at + kSeparator.size());
  // An empty time part is a failure: no envelope of ours has one, and an empty release time
  // would let any answer release the key.
  std::array<unsigned char, kMaxDecodedTimeBytes> decoded;
  std::size_t length = 0;
  if (!core::Base64TextToBytes(timePart, decoded.data(), decoded.size(), &length, false)) return std::nullopt;
  std::string releaseTime(reinterpret_cast<const char*>(decoded.data()), length);
  // Compared as the terminated text it is.
  if (auto zero = releaseTime.find('\0'); zero != std::string::npos) releaseTime.resize(zero);
  return SealedKey{std::string(plaintext.substr(0, at)), std::move(releaseTime)};
}

using ExtendedKeyUsagePtr = platform::CHandle<EXTENDED_KEY_USAGE, &EXTENDED_KEY_USAGE_free>;

// A time-stamping certificate as RFC 3161 has it: an extended key usage that is critical and
// names id-kp-timeStamping alone. Any other certificate of the same CA (a mail or a TLS
// server certificate) must not speak for the time.
bool IsTimeStampingCertificate(X509* cert) {
  const int at = X509_get_ext_by_NID(cert, NID_ext_key_usage, -1);
  if (at < 0 || X509_get_ext_by_NID(cert, NID_ext_key_usage, at) >= 0) return false;
  if (X509_EXTENSION_get_critical(X509_get_ext(cert, at)) != 1) return false;
  ExtendedKeyUsagePtr usages(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  return usages && sk_ASN1_OBJECT_num(usages.get()) == 1 &&
         OBJ_obj2nid(sk_ASN1_OBJECT_value(usages.get(), 0)) == NID_time_stamp;
}

// Whether the certificate was valid at the token's time: a key that has run out (or was not
// yet valid) says nothing about that moment.
bool ValidAt(X509* cert, std::int64_t utcSeconds) {
  std::time_t at = static_cast<std::time_t>(utcSeconds);
  return X509_cmp_time(X509_get0_notBefore(cert), &at) == -1 && X509_cmp_time(X509_get0_notAfter(cert), &at) == 1;
}

// Whether the token's signer is a time-stamping certificate, valid at the token's time, that
// is the configured certificate of the service or is issued by it (its name and key
// identifiers match and its signature verifies with that key).
bool SignerVouchedFor(const std::vector<std::uint8_t>& signerDer, std::int64_t genTime,
                      const std::string& tsaCertFile) {
  if (tsaCertFile.empty()) return false;
  auto fileBytes = platform::ReadRegularFile(tsaCertFile, kMaxTsaCertFileBytes);
  if (!fileBytes) return false;
  platform::X509Ptr anchor = platform::crypto::ParseCertificateFile(*fileBytes, nullptr);
  if (!anchor) return false;
  const unsigned char* next = signerDer.data();
  platform::X509Ptr signer(d2i_X509(nullptr, &next, static_cast<long>(signerDer.size())));
  if (!signer || !IsTimeStampingCertificate(signer.get()) || !ValidAt(signer.get(), genTime)) return false;
  if (X509_cmp(anchor.get(), signer.get()) == 0) return true;
  EVP_PKEY* anchorKey = X509_get0_pubkey(anchor.get());
  return X509_check_issued(anchor.get(), signer.get()) == X509_V_OK && anchorKey &&
         X509_verify(signer.get(), anchorKey) == 1;
}

}  // namespace

std::optional<std::string> TimeEnvelopePlaintext(std::string_view key, std::string_view releaseTime) {
  if (key.size() > kMaxEnvelopeKeyBytes || releaseTime.empty() || releaseTime.size() > kMaxReleaseTimeBytes)
    return std::nullopt;
  return std::string(key) + std::string(kSeparator) +
         core::BytesToBase64Text(reinterpret_cast<const unsigned char*>(releaseTime.data()), releaseTime.size(), false);
}

std::string OpenTimeEnvelope(std::string_view plaintext, const TsExchange& exchange) {
  // Nothing decrypted: the decryption has noted why.
  if (plaintext.empty()) return {};
  auto sealed = SplitEnvelope(plaintext);
  if (!sealed) {
    platform::NoteFailure("bad-input", "the envelope does not hold a key and a release time");
    return {};
  }
  auto settings = platform::CurrentSettings();
  const TsServiceAnswer answer = exchange(settings->TimeProbeRequest);
  // An exchange that failed has noted why.
  if (answer.text.empty()) return {};
  auto token = ParseTsTokenText(answer.text);
  if (!token) {
    platform::NoteFailure("service-refused", "the time-stamp service's answer is not a time-stamp token that verifies");
    return {};
  }
  // A time that does not convert would compare as whatever its characters happen to be.
  const auto genTime = TsTimeUtcSeconds(token->timeText);
  const auto serviceTime = TsTimeAsLocalText(token->timeText);
  if (!genTime || !serviceTime) {
    platform::NoteFailure("service-refused", "the time-stamp service's time cannot be read");
    return {};
  }
  // The signature check above proves only that the token was signed with the key of the
  // certificate it carries. Over plain HTTP anyone on the path could make such a token with
  // any time in it, so the key is released only on the service's own word.
  if (!answer.authenticated && !SignerVouchedFor(token->signerCert, *genTime, settings->TimeStampServiceTSACertFile)) {
    platform::NoteFailure("service-refused", "the time-stamp service's answer does not verify");
    return {};
  }
  if (*serviceTime > sealed->releaseTime) return std::move(sealed->key);
  platform::NoteFailure("not-yet-released", "the envelope's release time has not come");
  return {};
}

}  // namespace quor::tsa
