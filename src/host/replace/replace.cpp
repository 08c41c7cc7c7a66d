/*
 * Clears the way for a new host process by trying one road after another and stopping at the first
 * that applies. A process not started as a service first looks for a background host to restart,
 * and exits if it is on. Otherwise the owner of the control endpoint is asked to leave, and only a
 * missing or silent owner leads to the keeper. There the link's callback fills a shared report
 * while the main thread waits on it.
 */
#include "host/replace/replace.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "host/host/claim.hpp"
#include "host/host/owner.hpp"
#include "host/pty_client/link.hpp"
#include "shared/control/endpoint.hpp"
#include "shared/debug/log.hpp"
#include "shared/security/process.hpp"
#include "shared/service/service.hpp"

namespace replace {
namespace {

using control::client::ClientError;
namespace kp = keeper_protocol;

constexpr auto report_wait = std::chrono::seconds(5);

void log(const std::string& message) {
  debug::log("replace", message);
}

// The keeper's first handoffStarted report, handed from the link thread.
struct Report {
  std::mutex mutex;
  std::condition_variable arrived;
  bool got = false;
  std::optional<std::uint32_t> app_pid;

  // The first report wins: `got` is set under the lock and later calls return early, so the pid
  // can't change once a waiter may have read it.
  void put(std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mutex);
    if (got) return;
    got = true;
    app_pid = pid;
    arrived.notify_all();
  }
  // The report's app pid, when a report came in time.
  std::optional<std::optional<std::uint32_t>> wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a report that arrived before the wait began. An
    // empty outer optional means the time ran out; an empty inner one means a report came without
    // a pid.
    if (!arrived.wait_for(lock, limit, [this] { return got; })) return std::nullopt;
    return app_pid;
  }
};

std::string optional_pid_text(std::optional<std::uint32_t> pid) {
  return pid ? "Some(" + std::to_string(*pid) + ")" : "None";
}

}  // namespace

base::Result<std::uint32_t, ClientError> ask_owner_to_step_aside(std::string_view endpoint) {
  return host::ask_owner_to_step_aside(host::system_world(), endpoint);
}

void run_legacy() {
  // Shared with the callback, which holds its own reference, so the report stays valid for as long
  // as the handler does.
  auto report = std::make_shared<Report>();
  pty_client::LinkHandler handler;
  handler.on_frame = [report](kp::Frame&& frame) {
    auto* message = std::get_if<kp::Control>(&frame);
    if (message == nullptr) return;
    if (auto* started = std::get_if<kp::control::HandoffStarted>(message)) {
      report->put(started->app_pid);
    }
  };
  auto opened = pty_client::Link::open(kp::Role::replace, std::move(handler));
  if (auto* error = std::get_if<keeper_pipe::ConnectError>(&opened)) {
    if (error->kind() == keeper_pipe::ConnectError::Kind::not_running) {
      log("no terminal keeper is running");
    } else {
      log("could not reach the terminal keeper: " + error->text());
    }
    return;
  }
  auto& link = std::get<pty_client::Link>(opened);
  // Protocol 0 gets no handoff request: the application, when known, is ended first, then the
  // host.
  if (link.protocol == 0) {
    log("the running host speaks protocol 0; ending it and its sessions");
    if (link.app_pid) host::end_process(*link.app_pid);
    host::end_process(link.host_pid);
    return;
  }
  log("asking app " + optional_pid_text(link.app_pid) + " to hand over " +
      std::to_string(link.sessions.size()) + " session(s)");
  link.send(kp::Control{kp::control::BeginHandoff{}});

  std::optional<std::uint32_t> app = link.app_pid;
  // A reported pid replaces the one from the link; a timeout or a report without a pid keeps it.
  // With 4120 from the link and 4177 reported, 4177 is waited for.
  if (auto reported = report->wait(report_wait); reported && *reported) app = *reported;
  // An application pid of 0 (unknown), 1 or this process is nothing to wait
  // for, and never one to signal.
  if (app && !host::may_kill(*app)) app.reset();
  if (app && !security::imp::wait_for_exit(static_cast<std::int32_t>(*app), host::leave_wait)) {
    log("app pid=" + std::to_string(*app) + " did not exit; ending it");
    host::end_process(*app);
  }
}

void run(Args args) {
  if (!service::started_as_service(args)) {
    const auto context = service::Context::system(false);
    if (service::background_state(context) == service::BackgroundState::on) {
      if (auto kicked = service::kickstart_background_host(context); !kicked) {
        log("could not restart the background host: " + kicked.error());
      } else {
        log("restarted the background host through systemd");
      }
      std::exit(0);
    }
  }
  auto stepped = ask_owner_to_step_aside(control::endpoint);
  if (stepped) {
    log("owner pid " + std::to_string(*stepped) + " stepped aside through the control pipe");
    return;
  }
  const auto& error = stepped.error();
  if (error.kind() == ClientError::Kind::no_host) {
    run_legacy();
    return;
  }
  // A host that holds the socket and does not answer (hung, or stopped) would
  // only be waited for by the claim; the keeper knows it as its application
  // and has it ended when it does not hand over.
  if (error.kind() == ClientError::Kind::timeout) {
    log("the host holding the control pipe does not answer; asking the terminal keeper");
    run_legacy();
    return;
  }
  // Any other error leaves the owner running and the keeper unasked.
  log("the control pipe is held but the takeover failed (" + error.text() +
      "); the startup's claim settles it");
}

}  // namespace replace
