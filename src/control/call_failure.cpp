#include "control/call_failure.h"

#include <algorithm>
#include <string_view>

#include "platform/os/last_error.h"

namespace quor::control {

using namespace quor::platform;

namespace {

// Members whose empty text is an answer: no certificates, an empty conversion, a property's copy.
constexpr std::string_view kEmptyIsAnswer[] = {"GetUserList", "GB2312ToUTF8", "GetCureSignMethod",
                                               "GetCureEncryptMethod"};

// The reasons the platform's last error names; any other code says nothing a person can use.
std::optional<Failure> FailureOfCryptError(std::uint32_t code) {
  switch (code) {
    case SCARD_W_REMOVED_CARD: return Failure{"token-removed", "the token holding the key was removed"};
    case SCARD_W_WRONG_CHV: return Failure{"wrong-pin", "the PIN was wrong"};
    case SCARD_W_CHV_BLOCKED: return Failure{"pin-locked", "the token's PIN is locked"};
    case SCARD_W_CANCELLED_BY_USER: return Failure{"cancelled", "the prompt was cancelled"};
    case NTE_NO_KEY:
    case NTE_BAD_KEYSET:
    case NTE_KEYSET_NOT_DEF: return Failure{"no-private-key", "the certificate's private key is not here"};
    case NTE_BAD_DATA:
    case NTE_BAD_LEN: return Failure{"bad-input", "the data is not of the form or length the key takes"};
    default: return std::nullopt;
  }
}

}  // namespace

bool IsFailureResult(const MemberDesc& member, const Variant& result) {
  if (member.kind != MemberKind::Method) return false;
  switch (result.Type()) {
    case VarType::Bstr:
      return result.Bstr().empty() && std::ranges::find(kEmptyIsAnswer, member.name) == std::end(kEmptyIsAnswer);
    case VarType::Bool: return !result.BoolVal();
    case VarType::I4: return member.name == "GetFileEncSize" && result.I4() < 0;
    default: return false;
  }
}

std::optional<CallFailure> FailureOfCall(const MemberDesc& member, const Variant& result, const std::string& refusal,
                                         std::optional<Failure> noted, std::uint32_t lastCryptError) {
  if (!IsFailureResult(member, result)) return std::nullopt;
  if (!refusal.empty()) return CallFailure{"bad-input", refusal, member.name};
  if (!noted) noted = FailureOfCryptError(lastCryptError);
  if (!noted) noted = Failure{"failed", member.name + " failed; QuorApp cannot say more precisely why"};
  return CallFailure{std::move(noted->code), std::move(noted->message), member.name};
}

}  // namespace quor::control
