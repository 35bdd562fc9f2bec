#pragma once
// A control that has only the members it is given, each a function of its arguments, so that
// a host's session runs its whole path (parse, checks, argument conversion, the answer)
// without a real control's files, threads and dialogs in the way. Header-only: the fuzz
// build, which has no test libraries, uses it too.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/com.h"

namespace quor::test {

class StandInControl final : public platform::IAutomationControl {
 public:
  using Call = std::function<platform::HRESULT(std::span<const platform::Variant> args, platform::Variant* result,
                                               platform::DispError* error)>;
  struct Member {
    std::u16string_view name;  // matched exactly
    Call call;
  };

  // `events` is the type library the session learns event names from.
  explicit StandInControl(std::vector<Member> members, platform::TypeLibDesc events = {})
      : m_members(std::move(members)), m_lib(std::move(events)) {}

  // A member that answers how many arguments it was given.
  static Call CountsItsArguments() {
    return [](std::span<const platform::Variant> args, platform::Variant* result, platform::DispError*) {
      *result = platform::Variant(static_cast<std::int32_t>(args.size()));
      return platform::S_OK;
    };
  }

  platform::HRESULT QueryInterface(const platform::GUID&, void**) override { return platform::E_NOINTERFACE; }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  // Members are numbered from 1 in the order given.
  platform::HRESULT GetIDOfName(std::u16string_view name, platform::DISPID* dispid) override {
    for (std::size_t i = 0; i < m_members.size(); ++i)
      if (name == m_members[i].name) {
        *dispid = static_cast<platform::DISPID>(i + 1);
        return platform::S_OK;
      }
    return platform::DISP_E_UNKNOWNNAME;
  }
  platform::HRESULT Invoke(platform::DISPID dispid, std::span<const platform::Variant> args, platform::Variant* result,
                           platform::DispError* error) override {
    if (dispid < 1 || static_cast<std::size_t>(dispid) > m_members.size()) return platform::DISP_E_MEMBERNOTFOUND;
    return m_members[static_cast<std::size_t>(dispid) - 1].call(args, result, error);
  }
  const platform::TypeLibDesc& TypeLib() override { return m_lib; }
  platform::HRESULT Advise(platform::IEventSink*, std::uint32_t*) override { return platform::S_OK; }
  platform::HRESULT Unadvise(std::uint32_t) override { return platform::S_OK; }
  platform::HRESULT InitNew() override { return platform::S_OK; }
  platform::HRESULT Load(const platform::PropertyBag&, platform::DispError*) override { return platform::S_OK; }
  platform::HRESULT Save(platform::PropertyBag&) override { return platform::S_OK; }
  platform::HRESULT CreateControlWindow(platform::MessageLoop&) override { return platform::S_OK; }

 private:
  std::vector<Member> m_members;
  platform::TypeLibDesc m_lib;
};

}  // namespace quor::test
