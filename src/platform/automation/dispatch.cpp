#include "platform/automation/dispatch.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/os/out_param.h"
#include "platform/text/codepage.h"

namespace quor::platform::dispatch_detail {

std::u16string NarrowResultToWide(std::string_view narrow) {
  // ASCII reads the same in every narrow code page the settings take; any other text is
  // the code page's to convert.
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  constexpr bool kWords = std::endian::native == std::endian::little;
  std::size_t i = 0;
  if constexpr (kWords) {
    for (; i + 8 <= narrow.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, narrow.data() + i, sizeof w);
      if (w & kHighBits) return NarrowToWide(narrow);
    }
  }
  for (; i < narrow.size(); ++i)
    if (static_cast<unsigned char>(narrow[i]) >= 0x80) return NarrowToWide(narrow);

  std::u16string wide(narrow.size(), u'\0');
  i = 0;
  if constexpr (kWords) {
    // Each byte of four to the low half of its own 16-bit lane.
    auto spread = [](std::uint32_t four) {
      const std::uint64_t x = four;
      return (x & 0xFF) | ((x & 0xFF00) << 8) | ((x & 0xFF0000) << 16) | ((x & 0xFF000000) << 24);
    };
    for (; i + 4 <= narrow.size(); i += 4) {
      std::uint32_t four;
      std::memcpy(&four, narrow.data() + i, sizeof four);
      const std::uint64_t lanes = spread(four);
      std::memcpy(wide.data() + i, &lanes, sizeof lanes);
    }
  }
  for (; i < narrow.size(); ++i) wide[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
  return wide;
}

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
