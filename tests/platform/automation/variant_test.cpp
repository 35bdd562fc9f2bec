#include "platform/automation/variant.h"

#include <gtest/gtest.h>

namespace quor::platform {
namespace {

struct Case {
  Variant in;
  VarType to;
  HRESULT hr;
  Variant out;
};

TEST(ChangeType, CoercesAsAutomationDoes) {
  const Case cases[] = {
      {Variant(std::int32_t{42}), VarType::Bstr, S_OK, Variant(u"42")},
      {Variant(std::int16_t{-7}), VarType::Bstr, S_OK, Variant(u"-7")},
      {Variant(true), VarType::Bstr, S_OK, Variant(u"-1")},
      {Variant(), VarType::Bstr, S_OK, Variant(u"")},
      {Variant(u" 12 "), VarType::I2, S_OK, Variant(std::int16_t{12})},
      {Variant(u"-32768"), VarType::I2, S_OK, Variant(std::int16_t{-32768})},
      {Variant(u"32768"), VarType::I2, DISP_E_OVERFLOW, Variant()},
      {Variant(u"99999999999999999999999"), VarType::I4, DISP_E_OVERFLOW, Variant()},
      {Variant(std::int32_t{70000}), VarType::I2, DISP_E_OVERFLOW, Variant()},
      {Variant(std::int32_t{-32769}), VarType::I2, DISP_E_OVERFLOW, Variant()},
      {Variant(std::int32_t{32767}), VarType::I2, S_OK, Variant(std::int16_t{32767})},
      {Variant(u"abc"), VarType::I2, DISP_E_TYPEMISMATCH, Variant()},
      {Variant(u""), VarType::I2, DISP_E_TYPEMISMATCH, Variant()},
      {Variant(u"1.5"), VarType::I4, DISP_E_TYPEMISMATCH, Variant()},
      {Variant(u"+5"), VarType::I4, S_OK, Variant(std::int32_t{5})},
      {Variant(), VarType::I2, S_OK, Variant(std::int16_t{0})},
      {Variant(false), VarType::I2, S_OK, Variant(std::int16_t{0})},
      {Variant(std::int16_t{3}), VarType::I4, S_OK, Variant(std::int32_t{3})},
  };
  for (const Case& c : cases) {
    Variant out;
    HRESULT hr = ChangeType(c.in, c.to, out);
    EXPECT_EQ(hr, c.hr) << VarTypeName(c.in.Type()) << " -> " << VarTypeName(c.to);
    if (Succeeded(hr)) {
      EXPECT_EQ(out, c.out);
    }
  }
}

}  // namespace
}  // namespace quor::platform
