#pragma once
// Sets or clears environment variables for one test and puts the old values back.
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace quor::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() { Restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }
  // Puts the old values back now, for what must see the environment as it was before the
  // owner goes.
  void Restore() {
    for (const auto& [name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    m_saved.clear();
  }

 private:
  void Save(const std::string& name) {
    if (m_saved.count(name)) return;
    const char* old = std::getenv(name.c_str());
    m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

// TZ set while the owner lives; the zone is read again when it changes and when it is put back.
class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone) {
    m_env.Set("TZ", zone);
    tzset();
  }
  ~ScopedZone() {
    m_env.Restore();
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  ScopedEnv m_env;
};

}  // namespace quor::test
