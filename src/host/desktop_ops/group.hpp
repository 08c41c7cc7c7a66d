// One group of desktop operations: its rows are types (name, argument
// record, lane), its handlers one overload per row of a callable object.
// A row without a handler does not compile.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/desktop_ops/lane.hpp"
#include "host/desktop_ops/read_args.hpp"

namespace desktop_ops {

// The record of operations that read no arguments: whatever they are given
// is ignored.
struct NoArgs {};

#define QUORVANE_DESKTOP_OP(Type, text, ArgsT, where)                       \
  struct Type {                                                             \
    static constexpr std::string_view name = text;                          \
    using Args = ArgsT;                                                     \
    static constexpr ::desktop_ops::Lane lane = ::desktop_ops::Lane::where; \
  }

template <class Op, class Handlers>
constexpr bool has_handler = std::is_invocable_r_v<Outcome, Handlers&, Op, typename Op::Args>;

template <class Ops, class Handlers, std::size_t... I>
constexpr bool all_handled(std::index_sequence<I...>) {
  return (has_handler<std::tuple_element_t<I, Ops>, Handlers> && ...);
}

// The lane of a name of the group; none for other names.
template <class Ops>
std::optional<Lane> group_lane(std::string_view name) {
  std::optional<Lane> lane;
  std::apply(
      [&](auto... op) {
        ((decltype(op)::name == name ? (lane = decltype(op)::lane, true) : false) || ...);
      },
      Ops{});
  return lane;
}

template <class Op, class Handlers>
Outcome run_row(Handlers& handlers, const nlohmann::json& args) {
  if constexpr (std::is_same_v<typename Op::Args, NoArgs>) {
    return handlers(Op{}, NoArgs{});
  } else {
    auto read = read_args<typename Op::Args>(Op::name, args);
    if (!read) return std::move(read).take_error();
    return handlers(Op{}, std::move(*read));
  }
}

// Runs the named operation of the group; none when the name is not one of
// its rows (the arguments are then not read).
template <class Ops, class Handlers>
std::optional<Outcome> run_group(Handlers& handlers, std::string_view name,
                                 const nlohmann::json& args) {
  static_assert(all_handled<Ops, Handlers>(std::make_index_sequence<std::tuple_size_v<Ops>>{}),
                "every operation of the group has a handler");
  std::optional<Outcome> outcome;
  std::apply(
      [&](auto... op) {
        ((decltype(op)::name == name
              ? (outcome.emplace(run_row<decltype(op)>(handlers, args)), true)
              : false) ||
         ...);
      },
      Ops{});
  return outcome;
}

}  // namespace desktop_ops
