// The floor for a token's signature one call at a time behind pipes: P11Signer behind the
// pipes one_at_a_time drives `quorapp script` through. Reads a request line, signs it and
// writes back an answer of the host's own shape and size,
// {"id":N,"jsonrpc":"2.0","result":"<Base64 signature>"}.
// Usage: bare_p11_signer MODULE TOKEN_LABEL KEY_LABEL; the user PIN comes from $PKCS11_PIN.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "p11_signer.h"
#include "support/pem_signer.h"
#include "support/write_all.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bare_p11_signer MODULE TOKEN_LABEL KEY_LABEL\n");
    return 2;
  }
  try {
    const char* pin = std::getenv("PKCS11_PIN");
    if (!pin) throw quor::test::P11Error("PKCS11_PIN is not set");
    quor::bench::P11Signer signer(argv[1], argv[2], argv[3], pin);
    std::ios::sync_with_stdio(false);
    for (std::string line; std::getline(std::cin, line);) {
      const std::vector<CK_BYTE>& signature = signer.Sign(line);
      if (!quor::bench::WriteAll(quor::bench::JsonRpcAnswer(line, quor::bench::Base64(signature)) + "\n")) return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare_p11_signer: %s\n", e.what());
    return 1;
  }
}
