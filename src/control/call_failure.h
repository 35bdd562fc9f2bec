#pragma once
// Whether a call's result is the failure result the interface gives for its member, and if
// so why: the refusal of an argument, what the call noted, the platform's last error, or a
// plain "failed" naming the member.
#include <cstdint>
#include <optional>

#include "platform/automation/com.h"
#include "platform/automation/typeinfo.h"
#include "platform/automation/variant.h"
#include "platform/os/failure.h"

namespace quor::control {

// True when `result` of `member` is its failure value: empty text (except where empty text
// is an answer), false, or a negative GetFileEncSize. Properties and numbers otherwise never fail.
bool IsFailureResult(const platform::MemberDesc& member, const platform::Variant& result);

// Why the call failed, or nothing when `result` is no failure. `refusal` is the dispatch
// layer's sentence for a refused argument (empty when none), `lastCryptError` the code the
// platform's calls left.
std::optional<platform::CallFailure> FailureOfCall(const platform::MemberDesc& member, const platform::Variant& result,
                                                   const std::string& refusal, std::optional<platform::Failure> noted,
                                                   std::uint32_t lastCryptError);

}  // namespace quor::control
