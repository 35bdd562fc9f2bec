// The same-process reference: CALLS signatures in one loop with PemSigner (one key, one
// reused context, SHA-1 DigestInfo), over "message 1", "message 2", ... as the hosts are
// asked to sign. Prints signs per second by the wall clock.
// Usage: sign_loop KEY.pem CALLS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/pem_signer.h"

int main(int argc, char** argv) {
  long calls = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: sign_loop KEY.pem CALLS\n");
    return 2;
  }
  try {
    quor::bench::PemSigner signer(argv[1]);
    auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= calls; ++i) signer.Sign("message " + std::to_string(i));
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", static_cast<double>(calls) / seconds.count());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sign_loop: %s\n", e.what());
    return 1;
  }
}
