// The fastest a caller can sign on a PKCS#11 token: P11Signer's calls in one loop, over
// "message 1", "message 2", ... Prints calls per second; with SIGNATURE_FILE, writes the
// signature of "message 1" there so that the caller can check it with openssl.
// Usage: raw_sign MODULE TOKEN_LABEL KEY_LABEL CALLS [SIGNATURE_FILE]; the user PIN comes
// from $PKCS11_PIN.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "p11_signer.h"

using quor::test::P11Error;

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: raw_sign MODULE TOKEN_LABEL KEY_LABEL CALLS [SIGNATURE_FILE]\n");
    return 2;
  }
  try {
    const char* pin = std::getenv("PKCS11_PIN");
    if (!pin) throw P11Error("PKCS11_PIN is not set");
    long calls = std::strtol(argv[4], nullptr, 10);
    if (calls <= 0) throw P11Error(std::string("CALLS must be a positive number, not ") + argv[4]);

    quor::bench::P11Signer signer(argv[1], argv[2], argv[3], pin);
    std::vector<CK_BYTE> first;
    auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= calls; ++i) {
      const std::vector<CK_BYTE>& signature = signer.Sign("message " + std::to_string(i));
      if (i == 1) first = signature;
    }
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", static_cast<double>(calls) / seconds.count());

    if (argc == 6) {
      std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
      if (!out.flush()) throw P11Error(std::string("cannot write ") + argv[5]);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "raw_sign: %s\n", e.what());
    return 1;
  }
}
