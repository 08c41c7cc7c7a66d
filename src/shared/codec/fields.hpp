// The table of a record's members, as its description writes it:
//
//   static constexpr auto fields = codec::Fields{codec::field("id", &R::id), ...};
//
// A tuple reduced to what a table needs (built once at compile time, its
// elements read by index). std::tuple would do, but its constructors weigh
// every element's conversions in every source that sees the description, and
// a source of the host sees a hundred of them: this one has one constructor.
#pragma once

#include <cstddef>
#include <tuple>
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
};

template <class... T>
Fields(T...) -> Fields<T...>;

// Found by argument-dependent lookup beside std::get, so that the record
// machinery reads a table of either kind.
template <std::size_t I, class... T>
constexpr const auto& get(const Fields<T...>& fields) {
  return detail::slot<I>(fields);
}

}  // namespace codec

template <class... T>
struct std::tuple_size<codec::Fields<T...>> : std::integral_constant<std::size_t, sizeof...(T)> {};
