#pragma once
// A property bag: named automation values a control loads at creation and saves on request.
#include <map>
#include <string>

#include "platform/automation/variant.h"

namespace quor::platform {

class PropertyBag {
 public:
  bool Read(const std::string& name, Variant& value) const {
    auto it = m_values.find(name);
    if (it == m_values.end()) return false;
    value = it->second;
    return true;
  }
  void Write(const std::string& name, Variant value) { m_values[name] = std::move(value); }
  const std::map<std::string, Variant>& Values() const { return m_values; }

 private:
  std::map<std::string, Variant> m_values;
};

}  // namespace quor::platform
