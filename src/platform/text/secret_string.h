#pragma once
// Text that must not linger: wiped with OPENSSL_cleanse when it goes.
#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace quor::platform {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : m_value(std::move(value)) {}
  SecretString(const SecretString& o) : m_value(o.m_value) {}
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      Wipe();
      m_value = o.m_value;
    }
    return *this;
  }
  ~SecretString() { Wipe(); }

  const std::string& Reveal() const { return m_value; }
  bool Empty() const { return m_value.empty(); }

  // Adds `text` at the end. Growing moves the text to a larger buffer and wipes the old one
  // before it is freed, so no copy is left behind.
  void Append(std::string_view text) {
    std::size_t needed = m_value.size() + text.size();
    if (needed > m_value.capacity()) {
      std::string grown;
      // More than the short-string buffer holds, so the move below hands over the heap
      // buffer instead of copying the bytes.
      grown.reserve(std::max(needed, 2 * m_value.capacity()));
      grown.append(m_value);
      Wipe();
      m_value = std::move(grown);
    }
    m_value.append(text);
  }

 private:
  void Wipe() {
    if (!m_value.empty()) OPENSSL_cleanse(m_value.data(), m_value.size());
    m_value.clear();
  }
  std::string m_value;
};

}  // namespace quor::platform
