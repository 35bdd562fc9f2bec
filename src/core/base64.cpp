#include "core/base64.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quor::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// Working copies may hold key bytes: they are wiped before they are freed.
template <class T>
struct WipedBuffer {
  explicit WipedBuffer(std::size_t n) : data(n) {}
  template <class It>
  WipedBuffer(It first, It last) : data(first, last) {}
  ~WipedBuffer() { OPENSSL_cleanse(data.data(), data.size()); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  std::vector<T> data;
};

bool Removed(char c) { return c == '\n' || c == ' ' || c == '\r' || c == '\t'; }

std::size_t CountKept(const char* src, std::size_t length) {
  return static_cast<std::size_t>(std::count_if(src, src + length, [](char c) { return !Removed(c); }));
}

}  // namespace

std::size_t EncodedCapacity(std::size_t n) { return 4 * ((n + 2) / 3) + 1; }
std::size_t DecodedCapacity(std::size_t n) { return 3 * ((n + 3) / 4) + 1; }

int Base64Encode(const unsigned char* src, std::size_t length, char* dst, std::size_t* outCount) {
  if (!src || !dst || !outCount) return 1;
  if (length == 0) length = std::strlen(reinterpret_cast<const char*>(src));
  std::size_t o = 0, i = 0;
  for (; i + 3 < length; i += 3) {
    dst[o++] = kAlphabet[src[i] >> 2];
    dst[o++] = kAlphabet[((src[i] & 3) << 4) | (src[i + 1] >> 4)];
    dst[o++] = kAlphabet[((src[i + 1] & 15) << 2) | (src[i + 2] >> 6)];
    dst[o++] = kAlphabet[src[i + 2] & 63];
  }
  if (std::size_t rest = length - i; rest > 0) {
    unsigned char g[4] = {0, 0, 0, 0};
    std::memcpy(g, src + i, rest);
    dst[o++] = kAlphabet[g[0] >> 2];
    dst[o++] = kAlphabet[((g[0] & 3) << 4) | (g[1] >> 4)];
    dst[o++] = rest == 1 ? '=' : kAlphabet[((g[1] & 15) << 2) | (g[2] >> 6)];
    dst[o++] = rest < 3 ? '=' : kAlphabet[g[2] & 63];
  }
  dst[o] = '\0';
  *outCount = o;
  return 0;
}

int Base64Decode(const char* src, std::size_t length, unsigned char* dst, std::size_t* outCount) {
  if (!src || length == 0 || !dst || !outCount) return 1;
  WipedBuffer<char> keptBuffer(length);
  char* kept = keptBuffer.data.data();
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i)
    if (!Removed(src[i])) kept[n++] = src[i];

  std::size_t o = 0, i = 0;
  for (; i + 4 < n; i += 4) {
    unsigned p = Value(kept[i]), q = Value(kept[i + 1]), r = Value(kept[i + 2]), s = Value(kept[i + 3]);
    dst[o++] = static_cast<unsigned char>((p << 2) | (q >> 4));
    dst[o++] = static_cast<unsigned char>((q << 4) | (r >> 2));
    dst[o++] = static_cast<unsigned char>((r << 6) | s);
  }
  if (i < n) {
    // The last group; characters it lacks count as "=".
    char g[4] = {'=', '=', '=', '='};
    std::memcpy(g, kept + i, n - i);
    unsigned p = Value(g[0]), q = Value(g[1]), r = Value(g[2]), s = Value(g[3]);
    dst[o++] = static_cast<unsigned char>((p << 2) | (q >> 4));
    if (g[1] != '=' && g[2] != '=') dst[o++] = static_cast<unsigned char>((q << 4) | (r >> 2));
    if (g[2] != '=' && g[3] != '=') dst[o++] = static_cast<unsigned char>((r << 6) | s);
  }
  dst[o] = '\0';
  *outCount = o;
  return 0;
}

std::string BytesToBase64Text(const unsigned char* bytes, std::size_t length, bool reverse) {
  if (!bytes || length == 0) return {};
  WipedBuffer<unsigned char> workBuffer(bytes, bytes + length);
  std::vector<unsigned char>& work = workBuffer.data;
  if (reverse) std::reverse(work.begin(), work.end());
  std::string text(EncodedCapacity(length), '\0');
  std::size_t count = 0;
  Base64Encode(work.data(), length, text.data(), &count);
  text.resize(count);
  return text;
}

bool Base64TextToBytes(std::string_view text, unsigned char* dst, std::size_t capacity, std::size_t* outCount,
                       bool reverse) {
  if (text.empty() || !outCount) return false;
  WipedBuffer<unsigned char> workBuffer(DecodedCapacity(CountKept(text.data(), text.size())));
  std::vector<unsigned char>& work = workBuffer.data;
  std::size_t count = 0;
  if (Base64Decode(text.data(), text.size(), work.data(), &count) != 0) return false;
  if (count > capacity || (count > 0 && !dst)) return false;
  if (reverse) std::reverse(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(count));
  std::copy_n(work.begin(), count, dst);
  *outCount = count;
  return true;
}

std::optional<std::vector<unsigned char>> Base64TextToBytes(std::string_view text, bool reverse) {
  if (text.empty()) return std::nullopt;
  std::vector<unsigned char> out(DecodedCapacity(CountKept(text.data(), text.size())));
  std::size_t count = 0;
  if (!Base64TextToBytes(text, out.data(), out.size(), &count, reverse)) return std::nullopt;
  out.resize(count);
  return out;
}

}  // namespace quor::core
