// The table of a record's members, as its description writes it:
//
//   static constexpr auto fields = codec::Fields{codec::field("id", &R::id), ...};
//
// A tuple reduced to what a table needs (built once at compile time, its
// elements read by index). std::tuple would do, but its constructors weigh
// every element's conversions in every source that sees the description, and
// a source of the host sees a hundred of them: this one has one constructor,
// and its header pulls in no <tuple>.
#pragma once

#include <cstddef>
#include <utility>

namespace codec {

namespace detail {

template <std::size_t I, class T>
struct FieldSlot {
  T value;
};

template <class Indices, class... T>
struct FieldSlots;

template <std::size_t... I, class... T>
struct FieldSlots<std::index_sequence<I...>, T...> : FieldSlot<I, T>... {
  constexpr FieldSlots(T... members) : FieldSlot<I, T>{members}... {}
};

template <std::size_t I, class T>
constexpr const T& slot(const FieldSlot<I, T>& s) {
  return s.value;
}

}  // namespace detail

template <class... T>
struct Fields : detail::FieldSlots<std::index_sequence_for<T...>, T...> {
  using detail::FieldSlots<std::index_sequence_for<T...>, T...>::FieldSlots;
  static constexpr std::size_t size = sizeof...(T);
};

template <class... T>
Fields(T...) -> Fields<T...>;

template <std::size_t I, class... T>
constexpr const auto& get(const Fields<T...>& fields) {
  return detail::slot<I>(fields);
}

namespace detail {

template <class Fn, class... T, std::size_t... I>
constexpr void for_each(const Fields<T...>& fields, Fn& fn, std::index_sequence<I...>) {
  (fn(get<I>(fields)), ...);
}

}  // namespace detail

// Calls fn with each element, in table order.
template <class Fn, class... T>
constexpr void for_each(const Fields<T...>& fields, Fn&& fn) {
  detail::for_each(fields, fn, std::index_sequence_for<T...>{});
}

}  // namespace codec
