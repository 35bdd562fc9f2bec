#pragma once
// Property exchange between a control and a property bag, in either direction. Loading
// takes each value from the bag, coerced to the property's type, or the default when the
// bag has none; saving writes every value. Names the control never exchanged are
// reported, so a misspelt key in a saved state is not silently dropped.
#include <cstdint>
#include <set>
#include <string>

#include "platform/automation/com.h"
#include "platform/automation/property_bag.h"

namespace quor::platform {

class CPropExchange {
 public:
  enum class Direction { Load, Save, Reset };

  CPropExchange(Direction direction, PropertyBag* bag) : m_direction(direction), m_bag(bag) {}

  bool IsLoading() const { return m_direction != Direction::Save; }

  void ExchangeVersion(std::uint32_t& version, std::uint32_t defaultVersion);
  void PX_String(const char* name, std::string& value, const std::string& defaultValue);
  void PX_Short(const char* name, std::int16_t& value, std::int16_t defaultValue);

  // After a load: the first problem met (a value of the wrong type, a name not exchanged).
  HRESULT Finish(DispError* error) const;

 private:
  bool ReadCoerced(const char* name, VarType type, Variant& out);

  Direction m_direction;
  PropertyBag* m_bag;
  std::set<std::string> m_exchanged;
  std::string m_problem;
};

}  // namespace quor::platform
