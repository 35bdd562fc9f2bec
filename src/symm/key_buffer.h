#pragma once
// The raw bytes of a symmetric key, wiped when the buffer goes.
#include <openssl/crypto.h>

#include <array>
#include <cstddef>

namespace quor::symm {

class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 256;

  KeyBuffer() = default;
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
  ~KeyBuffer() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

  unsigned char* Data() { return m_bytes.data(); }
  const unsigned char* Data() const { return m_bytes.data(); }
  std::size_t Length() const { return m_length; }
  void SetLength(std::size_t length) { m_length = length; }

 private:
  std::array<unsigned char, kCapacity> m_bytes{};
  std::size_t m_length = 0;
};

}  // namespace quor::symm
