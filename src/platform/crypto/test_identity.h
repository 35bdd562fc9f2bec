#pragma once
// Self-signed RSA-2048 identities, labelled as tests in their subject, so that every
// method can be tried without a certification authority.
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/store_admin.h"

namespace quor::platform::crypto {

// The organisation every test identity carries in its subject.
inline constexpr const char* kTestIdentityLabel = "QuorApp test identity";

// One exchange certificate in a new container; with `pair`, a signature certificate and an
// exchange certificate (each with its own key) in one new container, signature first.
// The common name is UTF-8. Empty with a reason on failure, and then nothing is added.
std::vector<AddedCertificate> MakeTestIdentity(const std::string& commonNameUtf8, bool pair, std::string* error);

}  // namespace quor::platform::crypto
