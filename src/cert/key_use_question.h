#pragma once
// Before a page uses a private key, the person may want to be asked (the ConfirmKeyUse
// setting): once approved, an origin could otherwise sign whatever it sends, unseen.
#include <string>
#include <string_view>

#include "cert/user_cert.h"

namespace quor::cert {

// Whether the page whose call runs on this thread may `what` (e.g. "sign a text") with
// `entry`'s key. Asks through the pinentry program, naming the origin, the operation and the
// start of `text` when one is given, if ConfirmKeyUse covers the key; true at once when it
// does not, or when no page calls. False, with `cancelled` noted, when the person refuses;
// false too when the question cannot be asked. After a refusal, the same page's next question
// waits until 5 s have passed.
bool KeyUseAllowed(const CUserCert& entry, const std::string& what, std::string_view text = {});

}  // namespace quor::cert
