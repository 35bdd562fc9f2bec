// Times SplitSecret, full self-test included, beside 1024-bit prime generation: OpenSSL's
// call in this process and the `openssl prime -generate -bits 1024` command. The
// measurements take turns, so load from elsewhere falls on all of them alike; prime
// generation varies widely from draw to draw, so many rounds are needed.
// Prints "<name> <mean milliseconds>" lines for the run script.
#include <fcntl.h>
#include <openssl/bn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/handles/ossl.h"
#include "secret/split.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double Milliseconds(F&& op) {
  auto start = Clock::now();
  if (!op()) {
    std::fprintf(stderr, "secret_bench: operation failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool RunQuietly(const char* const* argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string secret = argc > 2 ? argv[2] : std::string(64, 'S');
  const auto* bytes = reinterpret_cast<const unsigned char*>(secret.data());
  using quor::secret::SharingScheme;
  auto split = [&](int N, int D, SharingScheme scheme) {
    return [=] { return quor::secret::SplitSecret({bytes, secret.size()}, N, D, 0, scheme).has_value(); };
  };
  quor::platform::BignumPtr p(BN_new());
  const char* const opensslPrime[] = {"openssl", "prime", "-generate", "-bits", "1024", nullptr};
  const char* const opensslStart[] = {"openssl", "version", nullptr};

  std::map<std::string, double> total;
  for (int r = 0; r < rounds; ++r) {
    total["split_16_8"] += Milliseconds(split(16, 8, SharingScheme::Compatible));
    total["split_5_3"] += Milliseconds(split(5, 3, SharingScheme::Compatible));
    total["split_16_8_modular"] += Milliseconds(split(16, 8, SharingScheme::Modular));
    total["prime_1024_inprocess"] +=
        Milliseconds([&] { return BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr) == 1; });
    total["openssl_prime"] += Milliseconds([&] { return RunQuietly(opensslPrime); });
    total["openssl_start"] += Milliseconds([&] { return RunQuietly(opensslStart); });
  }
  for (const auto& [name, ms] : total) std::printf("%s %.3f\n", name.c_str(), ms / rounds);
  return 0;
}
