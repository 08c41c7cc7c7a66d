/*
 * Turns the type list op::All into a constant array while compiling, so the rows keep that tuple's
 * order. Lookups scan this array, and callers receive views or pointers into it, which stay valid
 * for the whole run.
 */
#include "shared/control_ops/table.hpp"

#include <array>
#include <utility>

namespace control_ops {
namespace {

template <class T>
constexpr std::string_view record_name() {
  if constexpr (codec::is_record<T>::value) {
    return codec::Describe<T>::name;
  } else {
    // Whatever type is_record rejects is reported under this name, not only Nothing itself.
    return "Nothing";
  }
}

template <class Op>
constexpr Row row_of() {
  return Row{Op::name, record_name<typename Op::Args>(), record_name<typename Op::Answer>(),
             Op::runs, Op::leaves};
}

template <std::size_t... I>
constexpr auto rows_of(std::index_sequence<I...>) {
  return std::array<Row, sizeof...(I)>{row_of<std::tuple_element_t<I, op::All>>()...};
}

constexpr auto rows = rows_of(std::make_index_sequence<std::tuple_size_v<op::All>>{});

}  // namespace

std::span<const Row> table() {
  return rows;
}

const Row* find(std::string_view op) {
  for (const Row& row : rows) {
    if (row.op == op) return &row;
  }
  return nullptr;
}

}  // namespace control_ops
