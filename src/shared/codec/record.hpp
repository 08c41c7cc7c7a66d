// Records described once, as a table of members:
//
//   template <> struct codec::Describe<models::Project> {
//     static constexpr std::string_view name = "Project";
//     static constexpr auto fields = codec::Fields{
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
//   .lenient()                   a value of the wrong kind reads as absent (none,
//                                or the default) instead of failing the record:
//                                for answers whose every member a reader shows
//                                when it can and passes over when it cannot
//   .with<Codec>()               read and written by Codec instead of Traits<T>
//   flatten(&R::m)               the member's own keys stand in this object
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/codec/fields.hpp"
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
  bool forgiving = false;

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
  constexpr Field lenient() const {
    Field f = *this;
    f.forgiving = true;
    return f;
  }
  template <class C2>
  constexpr Field<R, T, C2> with() const {
    return Field<R, T, C2>{key, member, presence, null_when_none, skip, make_default, forgiving};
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
constexpr bool is_false(const bool& b) {
  return !b;
}
template <class T>
constexpr bool is_empty(const T& container) {
  return container.empty();
}

namespace detail {

template <class R>
constexpr std::size_t field_count() {
  return std::decay_t<decltype(Describe<R>::fields)>::size;
}

template <class R, std::size_t... I>
constexpr bool any_flat(std::index_sequence<I...>) {
  return (std::decay_t<decltype(codec::get<I>(Describe<R>::fields))>::flat || ... || false);
}

template <class R>
constexpr bool has_flatten() {
  return any_flat<R>(std::make_index_sequence<field_count<R>()>{});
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

// One member of a record with its type erased: the reading and writing
// loops run once, in record.cpp, over a table of these, so a record costs
// the compiler a few small functions per member rather than a loop of its own.
struct FieldEntry {
  std::string_view key;  // empty for a flattened member
  Presence presence = Presence::required;
  bool flat = false;
  bool lenient = false;  // a value that does not read gives the default
  // Reads the member of *record from v (flattened: from the unclaimed members).
  bool (*read)(const Value& v, void* record, std::string& error) = nullptr;
  bool (*read_flat)(std::span<const Member> members, void* record, std::string& error) = nullptr;
  // Gives an absent member its default (defaulted) or none (optional).
  void (*set_default)(void* record) = nullptr;
  // Writes key and value, or nothing where the skip rules say so; a flattened
  // member writes its own keys.
  void (*write)(Sink& sink, const void* record) = nullptr;
};

struct RecordTable {
  std::string_view name;
  std::span<const FieldEntry> fields;
  bool deny_unknown = false;
  bool array_form = true;
  bool has_flatten = false;
};

bool read_members(const RecordTable& table, std::span<const Member> members, void* record,
                  std::string& error, std::string_view skip_key);
bool read_elements(const RecordTable& table, std::span<const Value> items, void* record,
                   std::string& error, std::string_view what);
void write_fields(const RecordTable& table, Sink& sink, const void* record);

std::string struct_expecting(std::string_view name);
std::string elements_expecting(std::string_view what, std::size_t count);
std::string sequence_expecting(std::size_t count);
bool missing_field(std::string_view key, std::string& error);
bool duplicate_field(std::string_view key, std::string& error);
bool unknown_field(std::string_view key, std::span<const std::string_view> expected,
                   std::string& error);

template <class R, std::size_t I>
constexpr const auto& field_at() {
  return codec::get<I>(Describe<R>::fields);
}

template <class R, std::size_t I>
bool read_field(const Value& v, void* record, std::string& error) {
  constexpr const auto& f = field_at<R, I>();
  using F = std::decay_t<decltype(f)>;
  return F::codec_type::read(v, static_cast<R*>(record)->*(f.member), error);
}

template <class R, std::size_t I>
void set_field_default(void* record) {
  constexpr const auto& f = field_at<R, I>();
  using T = typename std::decay_t<decltype(f)>::value_type;
  auto& slot = static_cast<R*>(record)->*(f.member);
  if (f.make_default != nullptr) {
    slot = f.make_default();
  } else {
    slot = T{};
  }
}

template <class R, std::size_t I>
void write_field(Sink& sink, const void* record) {
  constexpr const auto& f = field_at<R, I>();
  using F = std::decay_t<decltype(f)>;
  using T = typename F::value_type;
  const T& value = static_cast<const R*>(record)->*(f.member);
  if constexpr (is_optional<T>::value) {
    if (!value && !f.null_when_none) return;
  }
  if (f.skip != nullptr && f.skip(value)) return;
  sink.key(f.key);
  F::codec_type::write(sink, value);
}

template <class R>
const RecordTable& record_table();

template <class R, std::size_t I>
bool read_flat_field(std::span<const Member> members, void* record, std::string& error) {
  constexpr const auto& f = field_at<R, I>();
  using T = typename std::decay_t<decltype(f)>::value_type;
  return read_members(record_table<T>(), members, &(static_cast<R*>(record)->*(f.member)), error,
                      {});
}

template <class R, std::size_t I>
void write_flat_field(Sink& sink, const void* record) {
  constexpr const auto& f = field_at<R, I>();
  using T = typename std::decay_t<decltype(f)>::value_type;
  write_fields(record_table<T>(), sink, &(static_cast<const R*>(record)->*(f.member)));
}

template <class R, std::size_t I>
constexpr FieldEntry make_entry() {
  constexpr const auto& f = field_at<R, I>();
  using F = std::decay_t<decltype(f)>;
  if constexpr (F::flat) {
    return FieldEntry{{},      Presence::required,     true,    false,
                      nullptr, &read_flat_field<R, I>, nullptr, &write_flat_field<R, I>};
  } else {
    static_assert(!f.forgiving || f.presence != Presence::required,
                  "a lenient member needs a default: make it optional or or_default()");
    return FieldEntry{f.key,
                      f.presence,
                      false,
                      f.forgiving,
                      &read_field<R, I>,
                      nullptr,
                      f.presence == Presence::required ? nullptr : &set_field_default<R, I>,
                      &write_field<R, I>};
  }
}

template <class R, std::size_t... I>
constexpr std::array<FieldEntry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
  return {make_entry<R, I>()...};
}

template <class R>
const RecordTable& record_table() {
  static constexpr auto entries = make_entries<R>(std::make_index_sequence<field_count<R>()>{});
  static const RecordTable table{Describe<R>::name, entries, denies_unknown<R>(),
                                 has_array_form<R>(), has_flatten<R>()};
  return table;
}

}  // namespace detail

// Writes the record's keys into the object the sink has open.
template <class R>
void write_fields(Sink& sink, const R& record) {
  detail::write_fields(detail::record_table<R>(), sink, &record);
}

// Reads a record from the members of an object, in the order they stand.
// `skip_key` names one key that belongs to an enclosing union's tag.
template <class R>
bool read_members(std::span<const Member> members, R& out, std::string& error,
                  std::string_view skip_key = {}) {
  return detail::read_members(detail::record_table<R>(), members, &out, error, skip_key);
}

// Reads a record from the array form: values in table order.
template <class R>
bool read_elements(std::span<const Value> items, R& out, std::string& error,
                   std::string_view what) {
  // Flattened members have no place in the array form.
  static_assert(detail::has_array_form<R>(), "this record reads from an object only");
  return detail::read_elements(detail::record_table<R>(), items, &out, error, what);
}

// Reads a record from an object or its array form; `what` is how errors name
// it ("struct Project").
template <class R>
bool read_record(const Value& v, R& out, std::string& error, std::string_view what) {
  if (v.kind() == Value::Kind::object) return read_members(v.members(), out, error);
  if constexpr (detail::has_array_form<R>()) {
    if (v.kind() == Value::Kind::array) return read_elements(v.items(), out, error, what);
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
