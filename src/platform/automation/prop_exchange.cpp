#include "platform/automation/prop_exchange.h"

#include "platform/automation/dispatch.h"
#include "platform/config/narrow_text.h"
#include "platform/os/out_param.h"
#include "platform/text/codepage.h"

namespace quor::platform {

bool CPropExchange::ReadCoerced(const char* name, VarType type, Variant& out) {
  m_exchanged.insert(name);
  Variant raw;
  if (m_direction != Direction::Load || !m_bag || !m_bag->Read(name, raw)) return false;
  if (Failed(ChangeType(raw, type, out))) {
    if (m_problem.empty())
      m_problem = std::string("property \"") + name + "\" must be a " + VarTypeName(type) + "; got " +
                  dispatch_detail::Describe(raw);
    return false;
  }
  return true;
}

void CPropExchange::ExchangeVersion(std::uint32_t& version, std::uint32_t defaultVersion) {
  Variant v;
  if (m_direction == Direction::Save) {
    m_bag->Write("_Version", Variant(static_cast<std::int32_t>(version)));
    return;
  }
  version = ReadCoerced("_Version", VarType::I4, v) ? static_cast<std::uint32_t>(v.I4()) : defaultVersion;
}

void CPropExchange::PX_String(const char* name, std::string& value, const std::string& defaultValue) {
  if (m_direction == Direction::Save) {
    m_bag->Write(name, Variant(NarrowToWide(value)));
    return;
  }
  Variant v;
  value = ReadCoerced(name, VarType::Bstr, v) ? WideToNarrow(v.Bstr()) : defaultValue;
}

void CPropExchange::PX_Short(const char* name, std::int16_t& value, std::int16_t defaultValue) {
  if (m_direction == Direction::Save) {
    m_bag->Write(name, Variant(value));
    return;
  }
  Variant v;
  value = ReadCoerced(name, VarType::I2, v) ? v.I2() : defaultValue;
}

HRESULT CPropExchange::Finish(DispError* error) const {
  std::string problem = m_problem;
  if (problem.empty() && m_direction == Direction::Load && m_bag) {
    for (const auto& [name, value] : m_bag->Values())
      if (!m_exchanged.count(name)) {
        std::string known;
        for (const std::string& n : m_exchanged) known += (known.empty() ? "" : ", ") + n;
        problem = "unknown property \"" + name + "\" (the saved properties are " + known + ")";
        break;
      }
  }
  if (problem.empty()) return S_OK;
  SetIfWanted(error, DispError{E_INVALIDARG, problem});
  return E_INVALIDARG;
}

}  // namespace quor::platform
