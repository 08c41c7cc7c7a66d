// The operations on the host itself: its identity and status, leaving,
// updates and the firewall.
#include <unistd.h>

#include "host/control_handler/run_op.hpp"
#include "host/control_handler/steps.hpp"
#include "host/rt/rt.hpp"
#include "shared/debug/log.hpp"

namespace control_handler {

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

namespace steps {

namespace codes = control::codes;

// Answered directly on the connection's task, without the pool, so `identity` must not block.
asio::awaitable<Step<Identity>> step(op::Hello, const NoArgs&, const Call& call) {
  co_return call.host->identity();
}

asio::awaitable<Step<HostStatus>> step(op::Status, const NoArgs&, const Call& call) {
  // The job captures its own shared pointer, so the host stays alive for the work without relying
  // on `call`.
  auto host = call.host;
  auto job = rt::spawn_blocking([host] { return host->status(); });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<StopAnswer>> step(op::Stop, const NoArgs&, const Call& call) {
  auto host = call.host;
  // Nothing is stopped here. The call to `stop` travels as the after-answer action, so the caller
  // gets the pid before the host begins to end.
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
  // `own_session` is empty, so the comparison holds for each session given. A request with session
  // 3 yields true and the answer "end"; one without a session yields false and "handOff".
  const bool end = args.session_id.has_value() && args.session_id != own_session;
  // `session_text` formats the peer's pid too, as both are optional numbers: pid 412 is logged as
  // "pid Some(412)".
  debug::log("takeover", "pid " + session_text(call.peer_pid) + " in session " +
                             session_text(args.session_id) +
                             " asked to take over (this is session " + session_text(own_session) +
                             "): " + (end ? "End" : "HandOff"));
  auto host = call.host;
  control::AfterAnswer after;
  // Only the choice is made here. Each action holds its own pointer to the host, since it runs
  // after this coroutine has returned its step.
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
  // The word in the answer and the action both follow from `end`, so what the new host is told
  // matches what this one then does. Keep them tied together.
  co_return Step<TakeoverAnswer>(
      TakeoverAnswer{std::string(end ? "end" : "handOff"), own_pid(), own_session},
      std::move(after));
}

asio::awaitable<Step<models::UpdateStatus>> step(op::UpdateCheck, const NoArgs&, const Call& call) {
  // The updater's work belongs on the host's runtime, so its awaitable is handed to `rt::spawn`
  // and this task only awaits the join.
  auto work = call.host->check_for_update();
  auto task = rt::spawn(std::move(work));
  co_return co_await std::move(task).join();
}

asio::awaitable<Step<models::UpdateStatus>> step(op::UpdateInstall, const NoArgs&,
                                                 const Call& call) {
  auto work = call.host->install_update();
  auto task = rt::spawn(std::move(work));
  models::UpdateStatus status = co_await std::move(task).join();
  // An install that ends in the state `current` had nothing newer to put in place, so the caller
  // gets an `unavailable` error rather than a status that looks like success. Any other state is
  // returned as the answer, for the caller to interpret.
  if (status.state == models::UpdateState::current) {
    co_return OpError::make(codes::unavailable,
                            "this is the newest build; there is nothing to install");
  }
  co_return status;
}

asio::awaitable<Step<models::FirewallStatus>> step(op::FirewallRefresh, const NoArgs&,
                                                   const Call& call) {
  auto host = call.host;
  // Runs on the blocking pool, which keeps the connection's task free while the verdict is
  // refreshed.
  auto job = rt::spawn_blocking([host] { return host->refresh_firewall(); });
  co_return co_await std::move(job).join();
}

// handler.cpp sees only the declaration of `run_op` and takes the address of each instance. An
// operation whose body is added here needs its line below, or the program does not link.
template asio::awaitable<Ran> run_op<op::Hello>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::Status>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::Stop>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::Takeover>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::UpdateCheck>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::UpdateInstall>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::FirewallRefresh>(const control::Request&, Call);

}  // namespace steps

}  // namespace control_handler
