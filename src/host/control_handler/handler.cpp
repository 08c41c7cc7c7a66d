#include "host/control_handler/handler.hpp"

#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>
#include <variant>

#include "host/control_handler/pairing.hpp"
#include "host/pairing_link/pairing_link.hpp"
#include "host/rt/rt.hpp"
#include "shared/codec/codec.hpp"
#include "shared/control_ops/table.hpp"
#include "shared/debug/log.hpp"

namespace control_handler {

// The operations' table and records, which this handler runs and writes.
using namespace control_ops;

namespace {

namespace asio = boost::asio;
using control::OpError;
using control::OpOutcome;
using nlohmann::json;
namespace codes = control::codes;

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

OpError invalid(std::string message) {
  return OpError::make(codes::invalid_args, std::move(message));
}

// What one operation ends with: its answer or an error, and the after-answer
// action of "stop" and "takeover".
template <class Answer>
struct Step {
  Step(Answer answer, control::AfterAnswer after = nullptr)
      : result(std::move(answer)), after(std::move(after)) {}
  Step(OpError error) : result(std::move(error)) {}  // NOLINT: an error is a step

  std::variant<Answer, OpError> result;
  control::AfterAnswer after;
};

struct Call {
  std::shared_ptr<HostOps> host;
  std::optional<std::uint32_t> peer_pid;
  control::EventSink events;
};

// Blocking work goes to the runtime's pool with rt::spawn_blocking, its
// handle named before it is awaited (g++ 12 destroys a capturing lambda made
// inside a co_await expression twice); an exception the work throws comes
// out of the join, and the server answers it as `failed`.

// --- reading arguments ------------------------------------------------------

template <class Args>
std::variant<Args, OpError> read_args(const json& args);

template <>
std::variant<NoArgs, OpError> read_args<NoArgs>(const json&) {
  return NoArgs{};
}

template <>
std::variant<Nothing, OpError> read_args<Nothing>(const json&) {
  return Nothing{};
}

template <>
std::variant<TakeoverArgs, OpError> read_args<TakeoverArgs>(const json& args) {
  if (!args.is_object()) return TakeoverArgs{};
  auto read = codec::from_tree<TakeoverArgs>(args);
  return read ? *read : TakeoverArgs{};
}

template <>
std::variant<DeviceRef, OpError> read_args<DeviceRef>(const json& args) {
  auto id = control::text_arg(args, "deviceId");
  if (!id) return id.error();
  return DeviceRef{*id};
}

template <>
std::variant<ScopeArgs, OpError> read_args<ScopeArgs>(const json& args) {
  if (!args.is_object() || !args.contains("scope") || !args["scope"].is_string()) {
    return invalid("scope is required");
  }
  return ScopeArgs{args["scope"].get<std::string>()};
}

template <>
std::variant<EnabledArgs, OpError> read_args<EnabledArgs>(const json& args) {
  if (!args.is_object() || !args.contains("enabled") || !args["enabled"].is_boolean()) {
    return invalid("enabled is required");
  }
  return EnabledArgs{args["enabled"].get<bool>()};
}

template <>
std::variant<PowerSetArgs, OpError> read_args<PowerSetArgs>(const json& args) {
  // Members that are not booleans count as not given.
  std::optional<PowerSetArgs> read;
  if (args.is_object()) {
    if (auto parsed = codec::from_tree<PowerSetArgs>(args)) read = *parsed;
  }
  if (!read || read->keep_device_awake.has_value() == read->keep_screen_on.has_value()) {
    return invalid("one of keepDeviceAwake or keepScreenOn is required");
  }
  return *read;
}

// --- the operations -----------------------------------------------------------

asio::awaitable<Step<Identity>> step(op::Hello, const NoArgs&, const Call& call) {
  co_return call.host->identity();
}

asio::awaitable<Step<HostStatus>> step(op::Status, const NoArgs&, const Call& call) {
  auto host = call.host;
  auto job = rt::spawn_blocking([host] { return host->status(); });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<StopAnswer>> step(op::Stop, const NoArgs&, const Call& call) {
  auto host = call.host;
  co_return Step<StopAnswer>(StopAnswer{own_pid()}, [host] { host->stop(); });
}

// A session number as the log shows it: Some(3) or None.
std::string session_text(std::optional<std::uint32_t> session) {
  return session ? "Some(" + std::to_string(*session) + ")" : "None";
}

asio::awaitable<Step<TakeoverAnswer>> step(op::Takeover, const TakeoverArgs& args,
                                           const Call& call) {
  // This host's own login session is not known here, so a request that
  // names any session comes from another one.
  const std::optional<std::uint32_t> own_session;
  const bool end = args.session_id.has_value() && args.session_id != own_session;
  debug::log("takeover", "pid " + session_text(call.peer_pid) + " in session " +
                             session_text(args.session_id) +
                             " asked to take over (this is session " + session_text(own_session) +
                             "): " + (end ? "End" : "HandOff"));
  auto host = call.host;
  control::AfterAnswer after;
  if (end) {
    after = [host] {
      debug::log("takeover", "a host in another session is taking over; ending the sessions");
      host->end_for_takeover();
    };
  } else {
    after = [host] {
      debug::log("takeover", "a host in this session is taking over; handing the sessions to it");
      host->hand_off_for_takeover();
    };
  }
  co_return Step<TakeoverAnswer>(
      TakeoverAnswer{std::string(end ? "end" : "handOff"), own_pid(), own_session},
      std::move(after));
}

asio::awaitable<Step<PairedDevice>> step(op::Pair, const Nothing&, const Call& call) {
  // Subscribed before the window opens, so a device that pairs at once is
  // not missed.
  auto listener = pairing::pairing_events().subscribe();
  auto host = call.host;
  auto opening = rt::spawn_blocking([host] {
    auto payload = host->start_pairing();
    const bool reachable = payload && host->firewall_reachable();
    return std::pair{std::move(payload), reachable};
  });
  auto opened = co_await std::move(opening).join();
  if (!opened.first) co_return OpError::make(codes::unavailable, opened.first.error());
  const models::PairingPayload payload = *opened.first;
  call.events.emit("pairing",
                   codec::to_tree(PairingEvent{payload.expires_at, opened.second, payload.host_name,
                                               pairing_link::encode_pairing_payload(payload)}));

  // A caller that hangs up (Ctrl+C on `quorvane pair`) ends the wait at once.
  auto cancel = [listener] { listener->cancel(); };
  call.events.on_gone(cancel);
  const auto wait = pairing::wait_for(payload.expires_at, std::chrono::system_clock::now());
  const std::string token = payload.pairing_token;
  auto waiting = rt::spawn_blocking([listener, host, token, wait] {
    models::DeviceIdentity device;
    const auto end = listener->paired_with(token, std::chrono::steady_clock::now() + wait, device);
    if (end == pairing::Listener::End::paired) return std::optional(device);
    // Nobody will scan this code any more: the token must not stay valid
    // for the rest of its window.
    host->end_pairing(token);
    return std::optional<models::DeviceIdentity>();
  });
  auto waited = co_await std::move(waiting).join();
  if (!waited) {
    co_return OpError::make(codes::expired, "no device paired before the pairing expired");
  }
  co_return PairedDevice{waited->id, waited->name, waited->platform};
}

asio::awaitable<Step<DeviceList>> step(op::DevicesList, const NoArgs&, const Call& call) {
  auto host = call.host;
  auto job = rt::spawn_blocking([host] { return host->devices(); });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<DeviceRef>> step(op::DevicesRevoke, const DeviceRef& args, const Call& call) {
  auto host = call.host;
  const std::string id = args.device_id.value_or("");
  auto job = rt::spawn_blocking([host, id]() -> Step<DeviceRef> {
    const DeviceList listed = host->devices();
    bool paired = false;
    for (const auto& device : listed.devices.value_or(std::vector<models::AuthorizedDevice>{})) {
      paired = paired || device.id == id;
    }
    if (!paired) return OpError::make(codes::not_found, "no paired device has the id " + id);
    if (auto removed = host->remove_device(id); !removed) return failed(removed.error());
    return DeviceRef{id};
  });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<ScopeArgs>> step(op::SettingsReset, const ScopeArgs& args, const Call& call) {
  auto scope = store::ResetScope::parse(args.scope.value_or(""));
  if (!scope) co_return invalid(scope.error());
  auto host = call.host;
  const store::ResetScope chosen = *scope;
  auto job = rt::spawn_blocking([host, chosen]() -> Step<ScopeArgs> {
    if (auto reset = host->reset_settings(chosen); !reset) return failed(reset.error());
    return ScopeArgs{std::string(chosen.text())};
  });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<Nothing>> step(op::DefaultTerminalSet, const EnabledArgs&, const Call&) {
  // The default-terminal integration is another platform's.
  co_return OpError::make(codes::failed,
                          "The default terminal integration is only available on Windows.");
}

asio::awaitable<Step<service::ServiceStatus>> step(op::BackgroundSet, const EnabledArgs& args,
                                                   const Call& call) {
  auto host = call.host;
  const bool enabled = args.enabled;
  auto job = rt::spawn_blocking([host, enabled]() -> Step<service::ServiceStatus> {
    if (auto set = host->set_background(enabled); !set) return failed(set.error());
    return host->background_status();
  });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<service::ServiceStatus>> step(op::BackgroundStatus, const NoArgs&,
                                                   const Call& call) {
  auto host = call.host;
  auto job = rt::spawn_blocking([host] { return host->background_status(); });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<PowerState>> step(op::PowerStatus, const NoArgs&, const Call& call) {
  co_return call.host->power();
}

asio::awaitable<Step<PowerState>> step(op::PowerSet, const PowerSetArgs& args, const Call& call) {
  auto host = call.host;
  const PowerSetArgs wanted = args;
  auto job = rt::spawn_blocking([host, wanted]() -> Step<PowerState> {
    auto set = wanted.keep_device_awake ? host->set_keep_device_awake(*wanted.keep_device_awake)
                                        : host->set_keep_screen_on(*wanted.keep_screen_on);
    if (!set) return failed(set.error());
    return host->power();
  });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<models::UpdateStatus>> step(op::UpdateCheck, const NoArgs&, const Call& call) {
  auto work = call.host->check_for_update();
  auto task = rt::spawn(std::move(work));
  co_return co_await std::move(task).join();
}

asio::awaitable<Step<models::UpdateStatus>> step(op::UpdateInstall, const NoArgs&,
                                                 const Call& call) {
  auto work = call.host->install_update();
  auto task = rt::spawn(std::move(work));
  models::UpdateStatus status = co_await std::move(task).join();
  if (status.state == models::UpdateState::current) {
    co_return OpError::make(codes::unavailable,
                            "this is the newest build; there is nothing to install");
  }
  co_return status;
}

asio::awaitable<Step<models::FirewallStatus>> step(op::FirewallRefresh, const NoArgs&,
                                                   const Call& call) {
  auto host = call.host;
  auto job = rt::spawn_blocking([host] { return host->refresh_firewall(); });
  co_return co_await std::move(job).join();
}

template <class Op>
asio::awaitable<OpOutcome> run_op(const control::Request& request, Call call) {
  auto args = read_args<typename Op::Args>(request.args);
  if (auto* error = std::get_if<OpError>(&args)) co_return OpOutcome{std::move(*error), nullptr};
  auto stepping = step(Op{}, std::get<typename Op::Args>(args), call);
  Step<typename Op::Answer> done = co_await std::move(stepping);
  if (auto* error = std::get_if<OpError>(&done.result)) {
    co_return OpOutcome{std::move(*error), nullptr};
  }
  co_return OpOutcome{codec::to_tree(std::get<typename Op::Answer>(done.result)),
                      std::move(done.after)};
}

using Runner = asio::awaitable<OpOutcome> (*)(const control::Request&, Call);

template <std::size_t... I>
Runner runner_of(std::string_view name, std::index_sequence<I...>) {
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

asio::awaitable<OpOutcome> Handler::handle(control::Request request,
                                           std::optional<std::uint32_t> peer_pid,
                                           control::EventSink events, std::uint64_t) {
  const Row* row = find(request.op);
  if (row == nullptr) {
    co_return OpOutcome{
        OpError::make(codes::unknown_op, request.op + " is not an op this host knows"), nullptr};
  }
  if (row->leaves && leaving_.exchange(true)) {
    co_return OpOutcome{codec::to_tree(LeavingAnswer{"leaving", own_pid()}), nullptr};
  }
  Runner run = runner_of(request.op, std::make_index_sequence<std::tuple_size_v<op::All>>{});
  Call call{host_, peer_pid, std::move(events)};
  auto task = run(request, std::move(call));
  co_return co_await std::move(task);
}

}  // namespace control_handler
