#pragma once
// Shared pieces of the secret-sharing tests. Share texts are taken apart and put together
// here with OpenSSL's own Base64 and a reader of the share format of their own, so the
// tests do not read shares through the code under test.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "secret/recover.h"
#include "secret/split.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace quor::secret {

inline void PrintTo(SharingScheme scheme, std::ostream* os) {
  *os << (scheme == SharingScheme::Modular ? "modular" : "compatible");
}

}  // namespace quor::secret

namespace quor::test {

inline constexpr char kSeparator[] = "&&&";

inline std::string OpensslBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// EVP_DecodeBlock keeps the padding's zero bytes; the "=" count says how many to drop.
inline std::string OpensslUnbase64(std::string_view text) {
  std::string out(3 * ((text.size() + 3) / 4) + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  if (hex.size() % 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(0, 1)), nullptr, 16));
  for (std::size_t i = hex.size() % 2; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// The fields of one decoded share text.
struct ShareFields {
  int N = 0, D = 0, n = 0;
  std::string p, Seg, Must;
  int MustNum = 0;

  std::string Text() const {
    return "N=" + std::to_string(N) + ", D=" + std::to_string(D) + ", n=" + std::to_string(n) + ", p=" + p +
           ", Seg=" + Seg + ", Must=" + Must + ", MustNum=" + std::to_string(MustNum);
  }
  std::string ShareText() const { return OpensslBase64(Text()); }
};

// The decoded text must be exactly the seven fields in order, joined by ", ".
inline std::optional<ShareFields> ReadShare(std::string_view shareText) {
  static const char* const keys[] = {"N=", "D=", "n=", "p=", "Seg=", "Must=", "MustNum="};
  std::string decoded = OpensslUnbase64(shareText);
  std::vector<std::string> values;
  std::size_t at = 0;
  for (const char* key : keys) {
    if (decoded.compare(at, std::strlen(key), key) != 0) return std::nullopt;
    at += std::strlen(key);
    std::size_t end = values.size() == 6 ? decoded.size() : decoded.find(", ", at);
    if (end == std::string::npos) return std::nullopt;
    values.push_back(decoded.substr(at, end - at));
    at = end + 2;
  }
  auto number = [](const std::string& v) {
    return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos ? std::stoi(v) : -1;
  };
  ShareFields f{number(values[0]), number(values[1]), number(values[2]), values[3],
                values[4],         values[5],         number(values[6])};
  if (f.N < 0 || f.D < 0 || f.n < 0 || f.MustNum < 0 || (f.Must != "0" && f.Must != "1")) return std::nullopt;
  return f;
}

inline std::vector<std::string> ShareTexts(std::string_view result) {
  std::vector<std::string> shares;
  for (std::size_t at = 0, next; (next = result.find(kSeparator, at)) != std::string_view::npos; at = next + 3)
    shares.emplace_back(result.substr(at, next - at));
  return shares;
}

// The shares at the given 1-based indices, each followed by "&&&".
inline std::string Join(const std::vector<std::string>& shares, const std::vector<int>& indices) {
  std::string text;
  for (int i : indices) text += shares.at(static_cast<std::size_t>(i - 1)) + kSeparator;
  return text;
}

inline std::string Join(const std::vector<std::string>& shares) {
  std::string text;
  for (const std::string& s : shares) text += s + kSeparator;
  return text;
}

inline std::optional<std::string> Split(std::string_view secret, int N, int D, int K,
                                        secret::SharingScheme scheme = secret::SharingScheme::Compatible) {
  return secret::SplitSecret({reinterpret_cast<const unsigned char*>(secret.data()), secret.size()}, N, D, K, scheme);
}

inline std::optional<std::string> Recover(std::string_view text) {
  auto bytes = secret::RecoverSecret(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// What was written to standard error (UTF-8) while `body` ran.
template <class F>
std::string TraceOf(F&& body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

// The diagnostic log of this test's data folder; empty when nothing was written.
inline std::string ReadLog(const TempHome& home) { return ReadText(home.Home() / "qor_log" / "QUORAPPCtrl.log"); }

// Bytes from 1 to 255 that differ from offset to offset, high bytes among them.
inline std::string PatternSecret(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(1 + (i * 37 + 11) % 255);
  return s;
}

// Every test gets its own settings and data folder.
class SecretTest : public ::testing::Test {
 protected:
  TempHome m_home;
};

}  // namespace quor::test
