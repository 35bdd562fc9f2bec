// The floor for one call at a time behind pipes: a process that reads a request line, signs
// it (PemSigner: the key and context made once) and writes back an answer of the host's own
// shape and size, {"id":N,"jsonrpc":"2.0","result":"<Base64 signature>"}. Driven by
// one_at_a_time exactly like `quorapp script`, it shows what the pipe round trips, the
// scheduler and the signature cost before any work of the host's.
// Usage: bare_signer KEY.pem
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "support/pem_signer.h"
#include "support/write_all.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_signer KEY.pem\n");
    return 2;
  }
  try {
    quor::bench::PemSigner signer(argv[1]);
    std::ios::sync_with_stdio(false);
    for (std::string line; std::getline(std::cin, line);)
      if (!quor::bench::WriteAll(quor::bench::JsonRpcAnswer(line, quor::bench::Base64(signer.Sign(line))) + "\n"))
        return 1;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare_signer: %s\n", e.what());
    return 1;
  }
}
