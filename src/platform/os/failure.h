#pragma once
// Why the operation on this thread failed, for the person and the page: a stable code and a
// sentence, noted where the failure is known (the PIN prompt, the token, the file check) and
// read by the host after the call. It is no part of the control's interface: every result
// the interface gives stays what it was, GetLastError included.
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform {

// Every code a host may report, with what it means; documented in the README's table.
struct FailureCode {
  std::string_view code;
  std::string_view meaning;
};
inline constexpr FailureCode kFailureCodes[] = {
    {"wrong-pin", "the PIN was wrong; the token may allow fewer tries now"},
    {"pin-locked", "the token's PIN is locked: it is not asked for until the token is unblocked"},
    {"cancelled", "the person cancelled a prompt or refused a question"},
    {"no-such-certificate", "no certificate of the list has this CertID"},
    {"no-private-key", "the certificate has no private key here"},
    {"key-cannot-sign", "the certificate's key may not sign"},
    {"key-cannot-decrypt", "the certificate's key may not decrypt"},
    {"token-removed", "the token was removed"},
    {"file-refused", "the file is outside what the page may reach, or not a file QuorApp may use"},
    {"file-unreadable", "the file could not be read or written"},
    {"service-unreachable", "the time-stamp service could not be reached or did not answer in time"},
    {"service-refused", "the time-stamp service answered with an error or an answer that does not verify"},
    {"not-authenticated", "the signature, certificate or document does not verify"},
    {"not-yet-released", "the envelope's release time has not come"},
    {"bad-input", "an argument is malformed, too long or of the wrong kind"},
    {"failed", "the operation failed for a reason QuorApp cannot name more precisely"},
};

// True when `code` is one of kFailureCodes.
bool IsFailureCode(std::string_view code);

struct Failure {
  std::string code;
  std::string message;
};

// Notes why the operation running on this thread failed; a later note of the same
// operation replaces it (the cause nearest the result wins).
void NoteFailure(std::string_view code, std::string message);
// The note since the last Take (or Clear), and clears it.
std::optional<Failure> TakeNotedFailure();
void ClearNotedFailure();

}  // namespace quor::platform
