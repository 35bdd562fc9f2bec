#pragma once
// Automation values and type libraries in JSON.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/automation/property_bag.h"
#include "platform/automation/typeinfo.h"
#include "platform/automation/variant.h"

namespace quor::host::rpc {

// A JSON scalar as an automation value: strings are text, integers long (or an overflow
// when they do not fit in 32 bits), booleans boolean, null empty. Arrays, objects and
// fractions have no automation form: nullopt, with the reason in *why (an overflow for a
// whole number too large, however it was written).
std::optional<platform::Variant> JsonToVariant(const nlohmann::json& j, std::string* why);

nlohmann::json VariantToJson(const platform::Variant& v);

nlohmann::json TypeLibToJson(const platform::TypeLibDesc& lib);

// A property bag from a JSON object of non-null scalars; nullopt with the reason for
// anything else.
std::optional<platform::PropertyBag> JsonToPropertyBag(const nlohmann::json& j, std::string* why);
nlohmann::json PropertyBagToJson(const platform::PropertyBag& bag);

// JSON text of a value, invalid UTF-8 replaced rather than thrown on.
std::string Dump(const nlohmann::json& j);

}  // namespace quor::host::rpc
