#pragma once
// Descriptions of an automation interface, the stuff a type library is made of.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/hresult.h"

namespace quor::platform {

enum class AutoType { Text, Short, Long, Boolean, None };
enum class MemberKind { Property, Method, Event };

const char* AutoTypeName(AutoType t);
const char* MemberKindName(MemberKind k);

struct ParamDesc {
  std::string name;
  AutoType type;
  std::optional<std::size_t> maxBytes;  // text only: the longest narrow text the member takes
};

struct MemberDesc {
  DISPID dispid;
  std::string name;
  MemberKind kind;
  std::vector<ParamDesc> params;
  AutoType result;
};

struct TypeDesc {
  std::string name;
  std::string uuid;
  std::string helpstring;
  enum class Kind { Dispinterface, Coclass } kind;
  bool hidden = false;
  std::vector<MemberDesc> members;  // dispinterfaces
  std::string defaultInterface;     // coclasses
  std::string defaultSource;        // coclasses
  // Coclasses: a class a container may create (TYPEFLAG_FCANCREATE), and one that is a
  // control (TYPEFLAG_FCONTROL), as the class's registration says with its Control key.
  bool canCreate = false;
  bool control = false;
};

struct TypeLibDesc {
  std::string name;
  std::string uuid;
  std::string version;
  std::uint32_t lcid;
  std::string helpstring;
  std::string helpfile;
  std::vector<TypeDesc> types;
};

}  // namespace quor::platform
