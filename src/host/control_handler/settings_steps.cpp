// The operations on the host's settings: a reset, the default terminal, the
// background host and power.
#include "host/control_handler/run_op.hpp"
#include "host/control_handler/steps.hpp"
#include "host/rt/rt.hpp"

namespace control_handler {

namespace steps {

namespace codes = control::codes;

asio::awaitable<Step<ScopeArgs>> step(op::SettingsReset, const ScopeArgs& args, const Call& call) {
  // Parsed before any blocking work starts, so an unknown scope is refused as `invalid_args` with
  // the parser's own message. A missing one is tried as empty text.
  auto scope = store::ResetScope::parse(args.scope.value_or(""));
  if (!scope) co_return invalid(scope.error());
  auto host = call.host;
  const store::ResetScope chosen = *scope;
  // The return type is spelled out because the lambda returns an error on one path and a record on
  // the other; both convert to `Step`. The scope is captured by value, so the job needs nothing
  // from this frame.
  auto job = rt::spawn_blocking([host, chosen]() -> Step<ScopeArgs> {
    if (auto reset = host->reset_settings(chosen); !reset) return failed(reset.error());
    // The answer carries the parsed scope's own text, not the caller's string.
    return ScopeArgs{std::string(chosen.text())};
  });
  co_return co_await std::move(job).join();
}

// `run_op` reads the arguments first, so a request without a boolean `enabled` gets `invalid_args`
// and does not reach this error.
asio::awaitable<Step<Nothing>> step(op::DefaultTerminalSet, const EnabledArgs&, const Call&) {
  // The default-terminal integration is another platform's.
  co_return OpError::make(codes::failed,
                          "The default terminal integration is only available on Windows.");
}

asio::awaitable<Step<service::ServiceStatus>> step(op::BackgroundSet, const EnabledArgs& args,
                                                   const Call& call) {
  auto host = call.host;
  const bool enabled = args.enabled;
  // The change and the status query share one job, in this order, so the answer is read after the
  // change was made. If the change fails, its message is returned and the status is not asked for.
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

// Answered on the connection's task without a trip to the pool, so `power` must not block.
asio::awaitable<Step<PowerState>> step(op::PowerStatus, const NoArgs&, const Call& call) {
  co_return call.host->power();
}

asio::awaitable<Step<PowerState>> step(op::PowerSet, const PowerSetArgs& args, const Call& call) {
  auto host = call.host;
  const PowerSetArgs wanted = args;
  auto job = rt::spawn_blocking([host, wanted]() -> Step<PowerState> {
    // This tests whether the setting was given, not its value: keepDeviceAwake false still calls
    // `set_keep_device_awake(false)`. The other branch dereferences `keep_screen_on` without a
    // test, which holds because `read_args` lets through only records with exactly one of the two.
    auto set = wanted.keep_device_awake ? host->set_keep_device_awake(*wanted.keep_device_awake)
                                        : host->set_keep_screen_on(*wanted.keep_screen_on);
    if (!set) return failed(set.error());
    // Read after the setter has succeeded, so the caller receives the power state that follows its
    // change.
    return host->power();
  });
  co_return co_await std::move(job).join();
}

// One line for each body above: these make the instances whose addresses the handler's lookup
// takes.
template asio::awaitable<Ran> run_op<op::SettingsReset>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::DefaultTerminalSet>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::BackgroundSet>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::BackgroundStatus>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::PowerStatus>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::PowerSet>(const control::Request&, Call);

}  // namespace steps

}  // namespace control_handler
