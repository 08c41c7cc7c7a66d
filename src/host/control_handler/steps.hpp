// The handler's pieces, shared by its files: what one operation ends with,
// what it is called with, the reading of each argument record and each
// operation's body. Each file instantiates only its own share of them: the
// coroutines and record codecs of every operation in one file made it the
// slowest source of the host to compile.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "host/control_handler/host_ops.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/control/event_sink.hpp"
#include "shared/control/op_error.hpp"
#include "shared/control_ops/table.hpp"

namespace control {
struct Request;
}

namespace control_handler {

// What one operation ends with: its answer or an error, and the after-answer
// action of "stop" and "takeover".
template <class Answer>
struct Step {
  Step(Answer answer, control::AfterAnswer after = nullptr)
      : result(std::move(answer)), after(std::move(after)) {}
  Step(control::OpError error) : result(std::move(error)) {}  // NOLINT: an error is a step

  std::variant<Answer, control::OpError> result;
  control::AfterAnswer after;
};

struct Call {
  std::shared_ptr<HostOps> host;
  std::optional<std::uint32_t> peer_pid;
  control::EventSink events;
};

// What an operation's run ends with: its answer as a JSON tree or its error,
// and the after-answer action. The handler makes the server's OpOutcome of
// it, so that the files of the bodies compile without the JSON library.
struct Ran {
  std::variant<codec::JsonTree, control::OpError> result;
  control::AfterAnswer after;
};

std::uint32_t own_pid();
control::OpError invalid(std::string message);
// As handler.hpp says.
control::OpError failed(std::string message);

// Blocking work goes to the runtime's pool with rt::spawn_blocking, its
// handle named before it is awaited (g++ 12 destroys a capturing lambda made
// inside a co_await expression twice); an exception the work throws comes
// out of the join, and the server answers it as `failed`.
namespace steps {

using namespace control_ops;
using control::OpError;
namespace asio = boost::asio;

// The arguments of each kind of operation, read (args.cpp).
template <class Args>
std::variant<Args, OpError> read_args(const nlohmann::json& args);
template <>
std::variant<NoArgs, OpError> read_args<NoArgs>(const nlohmann::json& args);
template <>
std::variant<Nothing, OpError> read_args<Nothing>(const nlohmann::json& args);
template <>
std::variant<TakeoverArgs, OpError> read_args<TakeoverArgs>(const nlohmann::json& args);
template <>
std::variant<DeviceRef, OpError> read_args<DeviceRef>(const nlohmann::json& args);
template <>
std::variant<ScopeArgs, OpError> read_args<ScopeArgs>(const nlohmann::json& args);
template <>
std::variant<EnabledArgs, OpError> read_args<EnabledArgs>(const nlohmann::json& args);
template <>
std::variant<PowerSetArgs, OpError> read_args<PowerSetArgs>(const nlohmann::json& args);

// The arguments a request carries (null when it gave none).
const nlohmann::json& args_of(const control::Request& request);

// Sends a record's tree as the event `event` of the call's request.
bool emit(const Call& call, std::string_view event, const codec::JsonTree& data);

// One operation run through (run_op.hpp), instantiated beside its body.
template <class Op>
asio::awaitable<Ran> run_op(const control::Request& request, Call call);

// Each operation's body (host_steps.cpp, device_steps.cpp).
asio::awaitable<Step<Identity>> step(op::Hello, const NoArgs&, const Call& call);
asio::awaitable<Step<HostStatus>> step(op::Status, const NoArgs&, const Call& call);
asio::awaitable<Step<StopAnswer>> step(op::Stop, const NoArgs&, const Call& call);
asio::awaitable<Step<TakeoverAnswer>> step(op::Takeover, const TakeoverArgs& args,
                                           const Call& call);
asio::awaitable<Step<PairedDevice>> step(op::Pair, const Nothing&, const Call& call);
asio::awaitable<Step<DeviceList>> step(op::DevicesList, const NoArgs&, const Call& call);
asio::awaitable<Step<DeviceRef>> step(op::DevicesRevoke, const DeviceRef& args, const Call& call);
asio::awaitable<Step<ScopeArgs>> step(op::SettingsReset, const ScopeArgs& args, const Call& call);
asio::awaitable<Step<Nothing>> step(op::DefaultTerminalSet, const EnabledArgs&, const Call&);
asio::awaitable<Step<service::ServiceStatus>> step(op::BackgroundSet, const EnabledArgs& args,
                                                   const Call& call);
asio::awaitable<Step<service::ServiceStatus>> step(op::BackgroundStatus, const NoArgs&,
                                                   const Call& call);
asio::awaitable<Step<PowerState>> step(op::PowerStatus, const NoArgs&, const Call& call);
asio::awaitable<Step<PowerState>> step(op::PowerSet, const PowerSetArgs& args, const Call& call);
asio::awaitable<Step<models::UpdateStatus>> step(op::UpdateCheck, const NoArgs&, const Call& call);
asio::awaitable<Step<models::UpdateStatus>> step(op::UpdateInstall, const NoArgs&,
                                                 const Call& call);
asio::awaitable<Step<models::FirewallStatus>> step(op::FirewallRefresh, const NoArgs&,
                                                   const Call& call);

}  // namespace steps

}  // namespace control_handler
