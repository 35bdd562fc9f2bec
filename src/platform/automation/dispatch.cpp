#include "platform/automation/dispatch.h"

#include "platform/os/out_param.h"
#include "platform/text/codepage.h"

namespace quor::platform::dispatch_detail {

std::string Describe(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty: return "nothing";
    case VarType::Bool: return v.BoolVal() ? "the boolean true" : "the boolean false";
    case VarType::I2: return "the number " + std::to_string(v.I2());
    case VarType::I4: return "the number " + std::to_string(v.I4());
    case VarType::Bstr: {
      std::u16string s = v.Bstr();
      bool cut = s.size() > 40;
      if (cut) s.resize(40);
      return "the text \"" + WideToUtf8(s) + (cut ? "...\"" : "\"");
    }
  }
  return "a value";
}

HRESULT CoerceArgument(const MemberDesc& member, std::size_t index, const Variant& in, VarType to, Variant& out,
                       DispError* error) {
  HRESULT hr = ChangeType(in, to, out);
  if (Succeeded(hr)) return hr;
  std::string which = member.kind == MemberKind::Property ? "the value of " + member.name
                                                          : "argument " + std::to_string(index + 1) + " (" +
                                                                member.params[index].name + ") of " + member.name;
  const char* range = to == VarType::I2   ? " (-32768 to 32767)"
                      : to == VarType::I4 ? " (-2147483648 to 2147483647)"
                                          : "";
  if (hr == DISP_E_OVERFLOW)
    SetIfWanted(error, DispError{hr, "Overflow: " + which + " must be a " + VarTypeName(to) + range + "; " +
                                         Describe(in) + " does not fit"});
  else
    SetIfWanted(error,
                DispError{hr, "Type mismatch: " + which + " must be a " + VarTypeName(to) + "; got " + Describe(in)});
  return hr;
}

HRESULT BadCount(const MemberDesc& member, std::size_t given, DispError* error) {
  std::string expected =
      member.kind == MemberKind::Property ? "none to read it or one to write it" : std::to_string(member.params.size());
  SetIfWanted(error, DispError{DISP_E_BADPARAMCOUNT, "Wrong number of arguments for " + member.name + ": expected " +
                                                         expected + ", got " + std::to_string(given)});
  return DISP_E_BADPARAMCOUNT;
}

std::string Refusal(const MemberDesc& member, std::span<const std::string* const> narrow) {
  for (std::size_t i = 0; i < narrow.size() && i < member.params.size(); ++i) {
    const std::optional<std::size_t>& limit = member.params[i].maxBytes;
    if (!limit || !narrow[i] || narrow[i]->size() <= *limit) continue;
    return "Refused: argument " + std::to_string(i + 1) + " (" + member.params[i].name + ") of " + member.name +
           " is " + std::to_string(narrow[i]->size()) + " bytes of narrow text; the limit is " + std::to_string(*limit);
  }
  return {};
}

}  // namespace quor::platform::dispatch_detail
