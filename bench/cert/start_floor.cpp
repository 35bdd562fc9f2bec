// The floor of the host's start: a program linked against the same libraries as quorapp
// (every one loaded, see CMakeLists.txt) that answers each request line at once with an
// empty result. Timed by one_at_a_time like `quorapp script` with one request, it shows
// what the process start and the dynamic loading cost before any start-up of the host's.
// Usage: start_floor
#include <cstdio>
#include <iostream>
#include <string>

#include "support/pem_signer.h"

int main() {
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    std::string answer = quor::bench::JsonRpcAnswer(line, "") + "\n";
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
