// symm_file_bench encrypt|decrypt KEYTEXT IN OUT: one Triple-DES EncryptFile or DecryptFile,
// so that the run script can time it and measure its peak memory beside `openssl enc`.
#include <cstdio>
#include <cstring>

#include "symm/symm_cipher.h"

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "encrypt") != 0 && std::strcmp(argv[1], "decrypt") != 0)) {
    std::fprintf(stderr, "usage: symm_file_bench encrypt|decrypt KEYTEXT IN OUT\n");
    return 2;
  }
  quor::symm::CSymmCipher cipher;
  const bool ok = std::strcmp(argv[1], "encrypt") == 0 ? cipher.EncryptFile(argv[2], argv[3], argv[4])
                                                       : cipher.DecryptFile(argv[2], argv[3], argv[4]);
  return ok ? 0 : 1;
}
