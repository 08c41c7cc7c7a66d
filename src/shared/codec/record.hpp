// Records described once, as a table of members:
//
//   template <> struct codec::Describe<models::Project> {
//     static constexpr std::string_view name = "Project";
//     static constexpr auto fields = std::tuple{
//         codec::field("id", &models::Project::id),
//         codec::field("createdAt", &models::Project::created_at),
//         codec::field("pathMissing", &models::Project::path_missing)
//             .or_default()
//             .skip_if(codec::is_false),
//     };
//   };
//
// From that table come the writers (keys in table order) and the reader:
// unknown keys skipped (unless `deny_unknown` is true; `array_form = false`
// refuses the array form), a repeated field
// refused ("duplicate field `x`"), a missing required one refused ("missing
// field `x`"), an absent or null std::optional member read as none, and the
// array form (values in table order; trailing members with defaults may be
// left off) for records without flattened members.
//
// Member kinds:
//   field(key, &R::m)            required; a std::optional member is none
//                                when absent and left out when none
//   .or_default([fn])            absent gives fn() (or T{}); may be left off
//                                the end of the array form
//   .null_if_none()              an optional member written as null when none
//   .skip_if(pred)               left out of the output when pred(value)
//   .with<Codec>()               read and written by Codec instead of Traits<T>
//   flatten(&R::m)               the member's own keys stand in this object
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/codec/traits.hpp"

namespace codec {

template <class R>
struct Describe;

template <class R, class = void>
struct is_record : std::false_type {};
template <class R>
struct is_record<R, std::void_t<decltype(Describe<R>::fields)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

enum class Presence : std::uint8_t {
  required,   // missing is an error in both forms
  optional,   // std::optional: absent gives none; the array form needs the element
  defaulted,  // absent gives the default in both forms
};

template <class R, class T, class C = Traits<T>>
struct Field {
  using record_type = R;
  using value_type = T;
  using codec_type = C;
  static constexpr bool flat = false;

  std::string_view key;
  T R::*member;
  Presence presence;
  bool null_when_none = false;
  bool (*skip)(const T&) = nullptr;
  T (*make_default)() = nullptr;

  constexpr Field or_default(T (*fn)() = nullptr) const {
    Field f = *this;
    f.presence = Presence::defaulted;
    f.make_default = fn;
    return f;
  }
  constexpr Field null_if_none() const {
    Field f = *this;
    f.null_when_none = true;
    return f;
  }
  constexpr Field skip_if(bool (*pred)(const T&)) const {
    Field f = *this;
    f.skip = pred;
    return f;
  }
  template <class C2>
  constexpr Field<R, T, C2> with() const {
    return Field<R, T, C2>{key, member, presence, null_when_none, skip, make_default};
  }
};

template <class R, class T>
struct Flatten {
  using record_type = R;
  using value_type = T;
  static constexpr bool flat = true;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return Field<R, T>{key, member, is_optional<T>::value ? Presence::optional : Presence::required};
}

template <class R, class T>
constexpr Flatten<R, T> flatten(T R::*member) {
  return Flatten<R, T>{member};
}

// Common skip predicates.
constexpr bool is_false(const bool& b) { return !b; }
template <class T>
constexpr bool is_empty(const T& container) {
  return container.empty();
}

namespace detail {

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(Describe<R>::fields)>>;
}

template <class R>
constexpr bool has_flatten() {
  return std::apply([](const auto&... f) { return (f.flat || ... || false); }, Describe<R>::fields);
}

// Records with flattened members, or whose description sets
// `static constexpr bool array_form = false`, read from objects only.
template <class R>
constexpr bool has_array_form() {
  if constexpr (requires { Describe<R>::array_form; }) {
    return Describe<R>::array_form && !has_flatten<R>();
  } else {
    return !has_flatten<R>();
  }
}

template <class R>
constexpr bool denies_unknown() {
  if constexpr (requires { Describe<R>::deny_unknown; }) {
    return Describe<R>::deny_unknown;
  } else {
    return false;
  }
}

std::string struct_expecting(std::string_view name);
std::string elements_expecting(std::string_view what, std::size_t count);
std::string sequence_expecting(std::size_t count);
bool missing_field(std::string_view key, std::string& error);
bool duplicate_field(std::string_view key, std::string& error);
bool unknown_field(std::string_view key, std::span<const std::string_view> expected,
                   std::string& error);

template <class R, class F>
void write_member(Sink& sink, const R& record, const F& f);

}  // namespace detail

// Writes the record's keys into the object the sink has open.
template <class R>
void write_fields(Sink& sink, const R& record) {
  std::apply([&](const auto&... f) { (detail::write_member(sink, record, f), ...); },
             Describe<R>::fields);
}

template <class R, class F>
void detail::write_member(Sink& sink, const R& record, const F& f) {
  const auto& value = record.*(f.member);
  if constexpr (F::flat) {
    write_fields(sink, value);
  } else {
    using T = typename F::value_type;
    if constexpr (is_optional<T>::value) {
      if (!value && !f.null_when_none) return;
    }
    if (f.skip != nullptr && f.skip(value)) return;
    sink.key(f.key);
    F::codec_type::write(sink, value);
  }
}

namespace detail {

template <class F>
void set_default(typename F::record_type& record, const F& f) {
  if constexpr (!F::flat) {
    auto& slot = record.*(f.member);
    if (f.make_default != nullptr) {
      slot = f.make_default();
    } else {
      slot = typename F::value_type{};
    }
  }
}

// After the members were read: defaults for what was absent, or the first
// missing required field in table order.
template <class R, std::size_t N>
bool finish_absent(R& out, const std::array<bool, N>& seen, std::string& error) {
  bool ok = true;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              std::size_t index = i++;
              if constexpr (!std::decay_t<decltype(f)>::flat) {
                if (!ok || seen[index]) return;
                if (f.presence == Presence::required) {
                  ok = missing_field(f.key, error);
                } else {
                  set_default(out, f);
                }
              }
            }(),
            ...);
      },
      Describe<R>::fields);
  return ok;
}

template <class R>
std::array<std::string_view, field_count<R>()> field_keys() {
  std::array<std::string_view, field_count<R>()> keys{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((keys[i++] = [&] {
                                        if constexpr (std::decay_t<decltype(f)>::flat) {
                                          return std::string_view();
                                        } else {
                                          return f.key;
                                        }
                                      }()),
                                      ...); },
             Describe<R>::fields);
  return keys;
}

}  // namespace detail

// Reads a record from the members of an object, in the order they stand.
// `skip_key` names one key that belongs to an enclosing union's tag.
template <class R>
bool read_members(std::span<const Member> members, R& out, std::string& error,
                  std::string_view skip_key = {}) {
  constexpr std::size_t n = detail::field_count<R>();
  std::array<bool, n> seen{};
  std::vector<Member> rest;  // what flattened members get to read
  for (const Member& member : members) {
    if (!skip_key.empty() && member.key == skip_key) continue;
    bool claimed = false;
    bool ok = true;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t index = i++;
                if constexpr (!std::decay_t<decltype(f)>::flat) {
                  if (claimed || member.key != f.key) return;
                  claimed = true;
                  if (seen[index]) {
                    ok = detail::duplicate_field(f.key, error);
                    return;
                  }
                  seen[index] = true;
                  ok = std::decay_t<decltype(f)>::codec_type::read(member.value, out.*(f.member),
                                                                   error);
                }
              }(),
              ...);
        },
        Describe<R>::fields);
    if (!ok) return false;
    if (claimed) continue;
    if constexpr (detail::denies_unknown<R>()) {
      auto keys = detail::field_keys<R>();
      return detail::unknown_field(member.key, keys, error);
    }
    if constexpr (detail::has_flatten<R>()) rest.push_back(member);
  }
  if (!detail::finish_absent(out, seen, error)) return false;
  if constexpr (detail::has_flatten<R>()) {
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if constexpr (std::decay_t<decltype(f)>::flat) {
                  if (ok) ok = read_members(std::span<const Member>(rest), out.*(f.member), error);
                }
              }(),
              ...);
        },
        Describe<R>::fields);
    return ok;
  }
  return true;
}

// Reads a record from the array form: values in table order.
template <class R>
bool read_elements(std::span<const Value> items, R& out, std::string& error,
                   std::string_view what) {
  constexpr std::size_t n = detail::field_count<R>();
  bool ok = true;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              std::size_t index = i++;
              if (!ok) return;
              if constexpr (!std::decay_t<decltype(f)>::flat) {
                if (index < items.size()) {
                  ok = std::decay_t<decltype(f)>::codec_type::read(items[index], out.*(f.member),
                                                                   error);
                } else if (f.presence == Presence::defaulted) {
                  detail::set_default(out, f);
                } else {
                  ok = invalid_length(index, detail::elements_expecting(what, n), error);
                }
              }
            }(),
            ...);
      },
      Describe<R>::fields);
  if (!ok) return false;
  if (items.size() > n) return invalid_length(items.size(), detail::sequence_expecting(n), error);
  return true;
}

// Reads a record from an object or its array form; `what` is how errors name
// it ("struct Project").
template <class R>
bool read_record(const Value& v, R& out, std::string& error, std::string_view what) {
  if (v.kind() == Value::Kind::object) return read_members(v.members(), out, error);
  if (v.kind() == Value::Kind::array && detail::has_array_form<R>()) {
    return read_elements(v.items(), out, error, what);
  }
  return invalid_type(v, what, error);
}

template <class R>
struct Traits<R, std::enable_if_t<is_record<R>::value>> {
  static void write(Sink& sink, const R& record) {
    sink.begin_object();
    write_fields(sink, record);
    sink.end_object();
  }
  static bool read(const Value& v, R& out, std::string& error) {
    return read_record(v, out, error, expecting());
  }
  static std::string expecting() { return detail::struct_expecting(Describe<R>::name); }
};

}  // namespace codec
