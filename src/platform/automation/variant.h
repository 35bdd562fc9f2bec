#pragma once
// The automation value: the only shapes that cross the dispatch interface.
#include <cstdint>
#include <string>
#include <variant>

#include "platform/automation/hresult.h"

namespace quor::platform {

enum class VarType { Empty, Bool, I2, I4, Bstr };

class Variant {
 public:
  Variant() = default;
  explicit Variant(bool b) : m_value(b) {}
  explicit Variant(std::int16_t n) : m_value(n) {}
  explicit Variant(std::int32_t n) : m_value(n) {}
  explicit Variant(std::u16string s) : m_value(std::move(s)) {}
  // Without this a string literal would quietly become a boolean.
  explicit Variant(const char16_t* s) : m_value(std::u16string(s)) {}
  template <class P>
  explicit Variant(const P*) = delete;

  VarType Type() const { return static_cast<VarType>(m_value.index()); }
  bool BoolVal() const { return std::get<bool>(m_value); }
  std::int16_t I2() const { return std::get<std::int16_t>(m_value); }
  std::int32_t I4() const { return std::get<std::int32_t>(m_value); }
  const std::u16string& Bstr() const { return std::get<std::u16string>(m_value); }

  bool operator==(const Variant&) const = default;

 private:
  std::variant<std::monostate, bool, std::int16_t, std::int32_t, std::u16string> m_value;
};

const char* VarTypeName(VarType t);

// Coerces as the automation platform does: numbers become decimal text, text is parsed
// as a decimal integer (surrounding blanks allowed), a value that does not fit is
// DISP_E_OVERFLOW and text that is no number DISP_E_TYPEMISMATCH. Booleans count as
// -1 and 0.
HRESULT ChangeType(const Variant& in, VarType to, Variant& out);

}  // namespace quor::platform
