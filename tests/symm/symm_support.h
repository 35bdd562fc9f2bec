#pragma once
// Shared pieces of the cipher tests: the algorithm rows with their `openssl enc` names,
// deterministic data, key texts and files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/tools.h"

namespace quor::test {

struct CipherRow {
  const char* name;
  std::vector<std::string> opensslCipher;  // the cipher arguments of `openssl enc`
  std::size_t keyBytes;
  std::size_t blockBytes;
};

inline void PrintTo(const CipherRow& row, std::ostream* os) { *os << row.name; }

inline const std::vector<CipherRow>& CipherRows() {
  static const std::vector<CipherRow> rows = {
      {"DES", {"-des-ecb", "-provider", "legacy", "-provider", "default"}, 8, 8},
      {"T-DES", {"-des-ede3"}, 24, 8},
      {"AES-128", {"-aes-128-ecb"}, 16, 16},
      {"AES-192", {"-aes-192-ecb"}, 24, 16},
      {"AES-256", {"-aes-256-ecb"}, 32, 16},
  };
  return rows;
}

// Bytes that differ from offset to offset and contain no zero byte (decrypted text ends
// at its first zero byte).
inline std::string PatternBytes(std::size_t size, unsigned seed = 7) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(1 + (i * 31 + seed * 17 + i / 251) % 255);
  return s;
}

inline std::string KeyBytes(std::size_t size, unsigned seed = 3) { return PatternBytes(size, seed); }

inline std::string KeyText(const std::string& keyBytes) {
  return core::BytesToBase64Text(reinterpret_cast<const unsigned char*>(keyBytes.data()), keyBytes.size(), false);
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// `openssl enc` with the row's cipher and raw key, no salt, from one file to another;
// `base64` makes it read or write Base64 on one line.
inline ProcessResult OpensslEnc(const CipherRow& row, const std::string& keyBytes, bool decrypt, const std::string& in,
                                const std::string& out, bool base64 = false) {
  std::vector<std::string> args = {"enc"};
  args.insert(args.end(), row.opensslCipher.begin(), row.opensslCipher.end());
  args.insert(args.end(), {decrypt ? "-d" : "-e", "-K", Hex(keyBytes), "-nosalt", "-in", in, "-out", out});
  if (base64) args.insert(args.end(), {"-a", "-A"});
  return RunOpenssl(args);
}

}  // namespace quor::test
