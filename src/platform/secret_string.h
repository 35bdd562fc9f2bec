#pragma once
// Text that must not linger: wiped with OPENSSL_cleanse when it goes.
#include <openssl/crypto.h>

#include <string>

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

 private:
  void Wipe() {
    if (!m_value.empty()) OPENSSL_cleanse(m_value.data(), m_value.size());
    m_value.clear();
  }
  std::string m_value;
};

}  // namespace quor::platform
