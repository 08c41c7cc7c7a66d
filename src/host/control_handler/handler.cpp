/*
 * Takes a control request from its operation name to the server's outcome. The name is first
 * looked up in the row table, which tells unknown operations and those that leave the host; it is
 * then matched against the types of `op::All`, which select the `run_op` instance to await.
 * `refuse_args` walks the same type list but stops after the argument reading, so it runs no
 * operation. The leaving flag is the one piece of state that requests change here, and it spans
 * all connections that share the handler.
 */
#include "host/control_handler/handler.hpp"

#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>
#include <variant>

#include "host/control_handler/new_handler.hpp"
#include "host/control_handler/steps.hpp"
#include "shared/codec/codec.hpp"

namespace control_handler {

namespace {

using namespace control_ops;
using steps::read_args;
using steps::run_op;
namespace asio = boost::asio;
using control::OpError;
using control::OpOutcome;
using nlohmann::json;
namespace codes = control::codes;

using Runner = asio::awaitable<Ran> (*)(const control::Request&, Call);

// Moves the parts out of `ran`. The after-answer action is carried along in both cases, and the
// JSON tree is unwrapped here because the operations' files do not see the JSON library.
OpOutcome outcome_of(Ran ran) {
  if (auto* error = std::get_if<OpError>(&ran.result)) {
    return OpOutcome{std::move(*error), std::move(ran.after)};
  }
  return OpOutcome{std::move(std::get<codec::JsonTree>(ran.result)).take(), std::move(ran.after)};
}

template <std::size_t... I>
Runner runner_of(std::string_view name, std::index_sequence<I...>) {
  // The fold over `||` stops at the first type whose name matches. Every `run_op` instance has the
  // same signature, so a plain function pointer can hold any of them. It stays null when no type
  // matches, and `handle` calls it untested: a name that `find` knows must also be in `op::All`.
  Runner found = nullptr;
  ((std::tuple_element_t<I, op::All>::name == name
        ? (found = &run_op<std::tuple_element_t<I, op::All>>, true)
        : false) ||
   ...);
  return found;
}

template <std::size_t... I>
std::optional<OpError> refuse_args_of(std::string_view op, const json& args,
                                      std::index_sequence<I...>) {
  std::optional<OpError> refused;
  // The return value says whether the name matched, not whether the arguments were good, so the
  // search ends at the right operation either way.
  auto one = [&]<class Op>(Op) {
    if (Op::name != op) return false;
    auto read = read_args<typename Op::Args>(args);
    if (auto* error = std::get_if<OpError>(&read)) refused = std::move(*error);
    return true;
  };
  (one(std::tuple_element_t<I, op::All>{}) || ...);
  return refused;
}

}  // namespace

std::optional<OpError> refuse_args(std::string_view op, const json& args) {
  return refuse_args_of(op, args, std::make_index_sequence<std::tuple_size_v<op::All>>{});
}

OpError failed(std::string message) {
  return OpError::make(codes::failed, std::move(message));
}

std::shared_ptr<control::OpHandler> new_handler(std::shared_ptr<HostOps> host) {
  return std::make_shared<Handler>(std::move(host));
}

asio::awaitable<OpOutcome> Handler::handle(control::Request request,
                                           std::optional<std::uint32_t> peer_pid,
                                           control::EventSink events, std::uint64_t) {
  const Row* row = find(request.op);
  if (row == nullptr) {
    co_return OpOutcome{
        OpError::make(codes::unknown_op, request.op + " is not an op this host knows"), nullptr};
  }
  // `exchange` runs only for rows that leave, so other operations do not touch the flag. It sets
  // and reads in one atomic step: of two such requests arriving together, one sees false and goes
  // on, the other sees true and gets the leaving answer.
  if (row->leaves && leaving_.exchange(true)) {
    co_return OpOutcome{codec::to_tree(LeavingAnswer{"leaving", own_pid()}), nullptr};
  }
  Runner run = runner_of(request.op, std::make_index_sequence<std::tuple_size_v<op::All>>{});
  Call call{host_, peer_pid, std::move(events)};
  // `run_op` takes the request by reference. It stays valid because `request` lives in this
  // coroutine's frame, which is suspended until the task has finished.
  auto task = run(request, std::move(call));
  co_return outcome_of(co_await std::move(task));
}

}  // namespace control_handler
