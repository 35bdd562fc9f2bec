// Times SplitSecret, full self-test included, and OpenSSL's own 1024-bit prime generation
// in the same process. Prints "<name> <milliseconds per operation>" lines for the run
// script, which sets them beside ssss-split and the openssl command.
#include <openssl/bn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ossl.h"
#include "secret/split.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double MillisecondsPer(int iterations, F&& op) {
  auto start = Clock::now();
  for (int i = 0; i < iterations; ++i)
    if (!op()) {
      std::fprintf(stderr, "secret_bench: operation failed\n");
      std::exit(1);
    }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 30;
  std::string secret = argc > 2 ? argv[2] : std::string(64, 'S');
  const auto* bytes = reinterpret_cast<const unsigned char*>(secret.data());
  auto split = [&](int N, int D, quor::secret::SharingScheme scheme) {
    return MillisecondsPer(iterations, [&] {
      return quor::secret::SplitSecret({bytes, secret.size()}, N, D, 0, scheme).has_value();
    });
  };
  using quor::secret::SharingScheme;
  std::printf("split_16_8 %.3f\n", split(16, 8, SharingScheme::Compatible));
  std::printf("split_5_3 %.3f\n", split(5, 3, SharingScheme::Compatible));
  std::printf("split_16_8_modular %.3f\n", split(16, 8, SharingScheme::Modular));
  quor::platform::BignumPtr p(BN_new());
  std::printf("prime_1024_inprocess %.3f\n", MillisecondsPer(iterations, [&] {
                return BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr) == 1;
              }));
  return 0;
}
