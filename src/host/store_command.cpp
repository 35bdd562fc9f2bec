#include "host/store_command.h"

#include <cstdio>

namespace quor::host {

int RunStoreCommand(int, char**) {
  std::fputs("quorapp store: the certificate store is not available in this build\n", stderr);
  return 2;
}

}  // namespace quor::host
