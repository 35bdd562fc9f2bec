#include "platform/automation/variant.h"

#include <limits>
#include <string>

namespace quor::platform {

const char* VarTypeName(VarType t) {
  switch (t) {
    case VarType::Empty: return "empty";
    case VarType::Bool: return "boolean";
    case VarType::I2: return "short";
    case VarType::I4: return "long";
    case VarType::Bstr: return "text";
  }
  return "unknown";
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Parses decimal text into a 64-bit value; digits beyond that range saturate, which
// still reads as an overflow to the caller.
HRESULT ParseInteger(const std::u16string& text, std::int64_t& value) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  bool negative = false;
  if (b < e && (text[b] == u'+' || text[b] == u'-')) negative = text[b++] == u'-';
  if (b == e) return DISP_E_TYPEMISMATCH;
  std::int64_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return DISP_E_TYPEMISMATCH;
    if (v < (std::int64_t{1} << 40)) v = v * 10 + (text[i] - u'0');
  }
  value = negative ? -v : v;
  return S_OK;
}

HRESULT ToInteger(const Variant& in, std::int64_t& value) {
  switch (in.Type()) {
    case VarType::Empty: value = 0; return S_OK;
    case VarType::Bool: value = in.BoolVal() ? -1 : 0; return S_OK;
    case VarType::I2: value = in.I2(); return S_OK;
    case VarType::I4: value = in.I4(); return S_OK;
    case VarType::Bstr: return ParseInteger(in.Bstr(), value);
  }
  return DISP_E_TYPEMISMATCH;
}

std::u16string DecimalText(std::int64_t v) {
  std::string s = std::to_string(v);
  return {s.begin(), s.end()};
}

}  // namespace

HRESULT ChangeType(const Variant& in, VarType to, Variant& out) {
  if (in.Type() == to) {
    out = in;
    return S_OK;
  }
  if (to == VarType::Bstr) {
    if (in.Type() == VarType::Empty) {
      out = Variant(std::u16string());
      return S_OK;
    }
    std::int64_t v = 0;
    ToInteger(in, v);
    out = Variant(DecimalText(v));
    return S_OK;
  }
  if (to == VarType::I2 || to == VarType::I4) {
    std::int64_t v = 0;
    if (HRESULT hr = ToInteger(in, v); Failed(hr)) return hr;
    if (to == VarType::I2) {
      if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
        return DISP_E_OVERFLOW;
      out = Variant(static_cast<std::int16_t>(v));
    } else {
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return DISP_E_OVERFLOW;
      out = Variant(static_cast<std::int32_t>(v));
    }
    return S_OK;
  }
  if (to == VarType::Bool) {
    std::int64_t v = 0;
    if (HRESULT hr = ToInteger(in, v); Failed(hr)) return hr;
    out = Variant(v != 0);
    return S_OK;
  }
  out = Variant();
  return S_OK;
}

}  // namespace quor::platform
