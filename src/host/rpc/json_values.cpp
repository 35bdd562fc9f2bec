#include "host/rpc/json_values.h"

#include <cmath>
#include <limits>

#include "platform/os/out_param.h"
#include "platform/text/codepage.h"

namespace quor::host::rpc {

using nlohmann::json;
using platform::Variant;

std::optional<Variant> JsonToVariant(const json& j, std::string* why) {
  switch (j.type()) {
    case json::value_t::null: return Variant();
    case json::value_t::boolean: return Variant(j.get<bool>());
    case json::value_t::string: return Variant(platform::Utf8ToWide(j.get_ref<const std::string&>()));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      bool fits = j.is_number_unsigned() ? j.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                                         : j.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                               j.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
      if (!fits) {
        platform::SetIfWanted(why, "Overflow: the number " + j.dump() + " does not fit in a 32-bit integer");
        return std::nullopt;
      }
      return Variant(static_cast<std::int32_t>(j.get<std::int64_t>()));
    }
    case json::value_t::number_float: {
      // Integers beyond 64 bits reach here too, as the parser makes them doubles.
      double d = j.get<double>();
      if (d != std::trunc(d))
        platform::SetIfWanted(why, "Type mismatch: the number " + j.dump() + " is not a whole number");
      else if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
        platform::SetIfWanted(why, "Overflow: the number " + j.dump() + " does not fit in a 32-bit integer");
      else
        platform::SetIfWanted(why, "Type mismatch: the number " + j.dump() +
                                       " has a fraction or an exponent; write whole numbers without");
      return std::nullopt;
    }
    default:
      platform::SetIfWanted(why, std::string("Type mismatch: an ") + (j.is_array() ? "array" : "object") +
                                     " cannot be an argument; arguments are text, numbers, booleans or null");
      return std::nullopt;
  }
}

json VariantToJson(const Variant& v) {
  switch (v.Type()) {
    case platform::VarType::Empty: return nullptr;
    case platform::VarType::Bool: return v.BoolVal();
    case platform::VarType::I2: return v.I2();
    case platform::VarType::I4: return v.I4();
    case platform::VarType::Bstr: return platform::WideToUtf8(v.Bstr());
  }
  return nullptr;
}

json TypeLibToJson(const platform::TypeLibDesc& lib) {
  json types = json::array();
  for (const platform::TypeDesc& t : lib.types) {
    json jt = {{"name", t.name}, {"uuid", t.uuid}, {"helpstring", t.helpstring}};
    if (t.kind == platform::TypeDesc::Kind::Coclass) {
      jt["kind"] = "coclass";
      jt["default"] = t.defaultInterface;
      jt["source"] = t.defaultSource;
      jt["canCreate"] = t.canCreate;
      jt["control"] = t.control;
    } else {
      jt["kind"] = "dispinterface";
      jt["hidden"] = t.hidden;
      json members = json::array();
      for (const platform::MemberDesc& m : t.members) {
        json params = json::array();
        for (const platform::ParamDesc& p : m.params)
          params.push_back({{"name", p.name}, {"type", platform::AutoTypeName(p.type)}});
        members.push_back({{"dispid", m.dispid},
                           {"name", m.name},
                           {"kind", platform::MemberKindName(m.kind)},
                           {"params", params},
                           {"result", platform::AutoTypeName(m.result)}});
      }
      jt["members"] = members;
    }
    types.push_back(jt);
  }
  return {{"name", lib.name},
          {"uuid", lib.uuid},
          {"version", lib.version},
          {"lcid", lib.lcid},
          {"helpstring", lib.helpstring},
          {"helpfile", lib.helpfile},
          {"types", types}};
}

std::optional<platform::PropertyBag> JsonToPropertyBag(const json& j, std::string* why) {
  if (!j.is_object()) {
    platform::SetIfWanted(why, "the property bag must be a JSON object keyed by property name");
    return std::nullopt;
  }
  platform::PropertyBag bag;
  for (const auto& [name, value] : j.items()) {
    // Null would load as empty text or zero: refuse it rather than guess.
    if (value.is_null()) {
      platform::SetIfWanted(why, "property \"" + name + "\": null is not a value; give text, a number or a boolean");
      return std::nullopt;
    }
    std::string reason;
    std::optional<Variant> v = JsonToVariant(value, &reason);
    if (!v) {
      platform::SetIfWanted(why, "property \"" + name + "\": " + reason);
      return std::nullopt;
    }
    bag.Write(name, *v);
  }
  return bag;
}

json PropertyBagToJson(const platform::PropertyBag& bag) {
  json j = json::object();
  for (const auto& [name, value] : bag.Values()) j[name] = VariantToJson(value);
  return j;
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace quor::host::rpc
