// Running one operation: reading its arguments, its body, writing its
// answer. Included only by the files that hold the bodies, each of which
// instantiates it for its own operations.
#pragma once

#include "host/control_handler/steps.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/json_tree.hpp"

namespace control_handler::steps {

template <class Op>
asio::awaitable<Ran> run_op(const control::Request& request, Call call) {
  auto args = read_args<typename Op::Args>(args_of(request));
  if (auto* error = std::get_if<OpError>(&args)) co_return Ran{std::move(*error), nullptr};
  auto stepping = step(Op{}, std::get<typename Op::Args>(args), call);
  Step<typename Op::Answer> done = co_await std::move(stepping);
  if (auto* error = std::get_if<OpError>(&done.result)) {
    co_return Ran{std::move(*error), nullptr};
  }
  co_return Ran{codec::to_json_tree(std::get<typename Op::Answer>(done.result)),
                std::move(done.after)};
}

}  // namespace control_handler::steps
