#pragma once
// The dispatch table of an automation class, declared once. Each entry is made from the
// C++ member it binds, so the types the type library publishes are the types the code
// takes: std::string is text (narrow at the boundary), int16_t short, int32_t long, bool
// boolean, void none. A method's text parameters may carry a length limit, declared with
// the method and applied here, so the check and the published declaration are one.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/automation/com.h"
#include "platform/automation/typeinfo.h"
#include "platform/automation/variant.h"
#include "platform/config/narrow_text.h"
#include "platform/os/out_param.h"
#include "platform/text/codepage.h"

namespace quor::platform {

// One parameter of a method's declaration. A bare name has no limit.
struct Param {
  Param(const char* n) : name(n) {}  // implicit, so a bare name declares a parameter
  const char* name;
  std::optional<std::size_t> maxBytes;
};

// A text parameter that takes at most `maxBytes` bytes of narrow text.
inline Param AtMost(const char* name, std::size_t maxBytes) {
  Param p(name);
  p.maxBytes = maxBytes;
  return p;
}

namespace dispatch_detail {

// A text result as the automation value, the same as NarrowToWide gives: a result is often
// long (Base64 of a signature, of a file), so ASCII is checked eight bytes and widened four
// at a time.
std::u16string NarrowResultToWide(std::string_view narrow);

template <class V>
struct Traits;

template <>
struct Traits<std::string> {
  static constexpr AutoType kType = AutoType::Text;
  static constexpr VarType kVar = VarType::Bstr;
  // Narrow text ends at the first zero character, as the platform's conversion gives it.
  static std::string From(const Variant& v) {
    const std::u16string& s = v.Bstr();
    return WideToNarrow(std::u16string_view(s).substr(0, s.find(u'\0')));
  }
  static Variant To(const std::string& s) { return Variant(NarrowResultToWide(s)); }
};

template <>
struct Traits<std::int16_t> {
  static constexpr AutoType kType = AutoType::Short;
  static constexpr VarType kVar = VarType::I2;
  static std::int16_t From(const Variant& v) { return v.I2(); }
  static Variant To(std::int16_t n) { return Variant(n); }
};

template <>
struct Traits<std::int32_t> {
  static constexpr AutoType kType = AutoType::Long;
  static constexpr VarType kVar = VarType::I4;
  static std::int32_t From(const Variant& v) { return v.I4(); }
  static Variant To(std::int32_t n) { return Variant(n); }
};

template <>
struct Traits<bool> {
  static constexpr AutoType kType = AutoType::Boolean;
  static constexpr VarType kVar = VarType::Bool;
  static bool From(const Variant& v) { return v.BoolVal(); }
  static Variant To(bool b) { return Variant(b); }
};

template <class R>
constexpr AutoType ResultType() {
  if constexpr (std::is_void_v<R>)
    return AutoType::None;
  else
    return Traits<std::decay_t<R>>::kType;
}

// A short description of a value for error messages.
std::string Describe(const Variant& v);

// Converts one argument to the parameter's type, or explains why it cannot be.
HRESULT CoerceArgument(const MemberDesc& member, std::size_t index, const Variant& in, VarType to, Variant& out,
                       DispError* error);
HRESULT BadCount(const MemberDesc& member, std::size_t given, DispError* error);

// Why the member's limits refuse these arguments, or empty text when they take them.
// `narrow` holds each argument's narrow text, or null for an argument that is not text.
std::string Refusal(const MemberDesc& member, std::span<const std::string* const> narrow);

inline const std::string* TextOf(const std::string& s) { return &s; }
template <class V>
const std::string* TextOf(const V&) {
  return nullptr;
}

}  // namespace dispatch_detail

template <class T>
class DispatchMap {
 public:
  using Invoker = std::function<HRESULT(T&, std::span<const Variant>, Variant*, DispError*)>;

  struct Entry {
    MemberDesc desc;
    Invoker invoke;
  };

  // Declares a method. A text argument longer than its parameter's limit is refused: the
  // method is not called and the call gives R's empty value (empty text, false, 0), with the
  // reason in `error`. `beforeCheck`, when given, runs with the converted arguments before
  // the limits are checked, for a side effect the call has even when it is refused.
  template <class R, class... A>
  DispatchMap& Method(DISPID dispid, std::string name, R (T::*fn)(A...), std::array<Param, sizeof...(A)> params,
                      void (T::*beforeCheck)(A...) = nullptr) {
    MemberDesc d{dispid, std::move(name), MemberKind::Method, {}, dispatch_detail::ResultType<R>()};
    constexpr AutoType types[] = {dispatch_detail::Traits<std::decay_t<A>>::kType..., AutoType::None};
    for (std::size_t i = 0; i < sizeof...(A); ++i) {
      // A limit on a number would never be checked.
      if (params[i].maxBytes && types[i] != AutoType::Text)
        throw std::invalid_argument(d.name + ": parameter " + params[i].name + " is not text and cannot be limited");
      d.params.push_back({params[i].name, types[i], params[i].maxBytes});
    }
    m_entries.push_back(
        {d, [fn, beforeCheck, d](T& obj, std::span<const Variant> args, Variant* result, DispError* error) {
           return CallMethod<R, A...>(obj, fn, beforeCheck, d, args, result, error, std::index_sequence_for<A...>{});
         }});
    return *this;
  }

  template <class V>
  DispatchMap& Property(DISPID dispid, std::string name, V T::*field) {
    using Tr = dispatch_detail::Traits<V>;
    MemberDesc d{dispid, std::move(name), MemberKind::Property, {}, Tr::kType};
    m_entries.push_back({d, [field, d](T& obj, std::span<const Variant> args, Variant* result, DispError* error) {
                           if (args.empty()) {
                             if (result) *result = Tr::To(obj.*field);
                             return S_OK;
                           }
                           if (args.size() != 1) return dispatch_detail::BadCount(d, args.size(), error);
                           Variant v;
                           if (HRESULT hr = dispatch_detail::CoerceArgument(d, 0, args[0], Tr::kVar, v, error);
                               Failed(hr))
                             return hr;
                           obj.*field = Tr::From(v);
                           obj.SetModifiedFlag();
                           if (result) *result = Variant();
                           return S_OK;
                         }});
    return *this;
  }

  DispatchMap& Event(DISPID dispid, std::string name) {
    m_events.push_back({dispid, std::move(name), MemberKind::Event, {}, AutoType::None});
    return *this;
  }

  const std::vector<Entry>& Entries() const { return m_entries; }
  const std::vector<MemberDesc>& Events() const { return m_events; }

  std::vector<MemberDesc> Members() const {
    std::vector<MemberDesc> out;
    for (const Entry& e : m_entries) out.push_back(e.desc);
    return out;
  }

  HRESULT IdOfName(std::u16string_view name, DISPID* dispid) const {
    for (const Entry& e : m_entries)
      if (EqualsIgnoringCase(e.desc.name, name)) {
        *dispid = e.desc.dispid;
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }

  // Calls the member; exceptions never leave this function.
  HRESULT Invoke(T& obj, DISPID dispid, std::span<const Variant> args, Variant* result, DispError* error) const {
    const Entry* entry = nullptr;
    for (const Entry& e : m_entries)
      if (e.desc.dispid == dispid) entry = &e;
    if (!entry) {
      SetIfWanted(error,
                  DispError{DISP_E_MEMBERNOTFOUND, "no member has the dispatch identifier " + std::to_string(dispid)});
      return DISP_E_MEMBERNOTFOUND;
    }
    try {
      return entry->invoke(obj, args, result, error);
    } catch (const std::bad_alloc&) {
      return Raise(entry->desc, "out of memory", error);
    } catch (const std::exception& e) {
      return Raise(entry->desc, e.what(), error);
    } catch (...) {
      return Raise(entry->desc, "an unknown error", error);
    }
  }

 private:
  static bool EqualsIgnoringCase(std::string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char16_t x = static_cast<unsigned char>(a[i]), y = b[i];
      if (x >= u'A' && x <= u'Z') x += 32;
      if (y >= u'A' && y <= u'Z') y += 32;
      if (x != y) return false;
    }
    return true;
  }

  static HRESULT Raise(const MemberDesc& d, const std::string& what, DispError* error) {
    SetIfWanted(error, DispError{DISP_E_EXCEPTION, d.name + " raised an exception: " + what});
    return DISP_E_EXCEPTION;
  }

  template <class R, class... A, std::size_t... I>
  static HRESULT CallMethod(T& obj, R (T::*fn)(A...), void (T::*beforeCheck)(A...), const MemberDesc& d,
                            std::span<const Variant> args, Variant* result, DispError* error,
                            std::index_sequence<I...>) {
    if (args.size() != sizeof...(A)) return dispatch_detail::BadCount(d, args.size(), error);
    // An argument of the parameter's type already is its value: only the others are coerced.
    std::array<Variant, sizeof...(A) + 1> coerced;
    std::array<const Variant*, sizeof...(A) + 1> given{};
    constexpr VarType vars[] = {dispatch_detail::Traits<std::decay_t<A>>::kVar..., VarType::Empty};
    for (std::size_t i = 0; i < sizeof...(A); ++i) {
      given[i] = &args[i];
      if (args[i].Type() == vars[i]) continue;
      if (HRESULT hr = dispatch_detail::CoerceArgument(d, i, args[i], vars[i], coerced[i], error); Failed(hr))
        return hr;
      given[i] = &coerced[i];
    }
    std::tuple<std::decay_t<A>...> values{dispatch_detail::Traits<std::decay_t<A>>::From(*given[I])...};
    if (beforeCheck) (obj.*beforeCheck)(std::get<I>(values)...);
    const std::string* narrow[] = {dispatch_detail::TextOf(std::get<I>(values))..., nullptr};
    if (std::string why = dispatch_detail::Refusal(d, std::span(narrow, sizeof...(A))); !why.empty()) {
      SetIfWanted(error, DispError{S_OK, std::move(why)});
      if (result) {
        if constexpr (std::is_void_v<R>)
          *result = Variant();
        else
          *result = dispatch_detail::Traits<std::decay_t<R>>::To(std::decay_t<R>{});
      }
      return S_OK;
    }
    if constexpr (std::is_void_v<R>) {
      (obj.*fn)(std::get<I>(values)...);
      if (result) *result = Variant();
    } else {
      auto r = (obj.*fn)(std::get<I>(values)...);
      if (result) *result = dispatch_detail::Traits<std::decay_t<R>>::To(r);
    }
    return S_OK;
  }

  std::vector<Entry> m_entries;
  std::vector<MemberDesc> m_events;
};

}  // namespace quor::platform
