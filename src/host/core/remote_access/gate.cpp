// The gate companion as the core runs it: the gate is found beside the host
// (or where QUORVANE_EMBEDDED_NODE_BIN or QUORVANE_EMBEDDED_NODE_DIR say),
// keeps its state in the gate state directory, and is supervised on the
// core's clock.
#include <cstdio>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/helpers.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/gate_companion/companion.hpp"
#include "host/gate_files/gate_files.hpp"
#include "host/gate_files/state_dir.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::remote_access {

void RemoteAccess::make_gate_companion(std::uint16_t lan_port) {
  gate_secret_ = random_token(32);
  const std::weak_ptr<Core> weak = core_.weak_from_this();
  gate_companion::CompanionCalls calls;
  calls.find_executable = [] {
    return helpers::bundled_binary("embedded-node", "QUORVANE_EMBEDDED_NODE_BIN",
                                   "QUORVANE_EMBEDDED_NODE_DIR");
  };
  calls.state_dir = [] { return gate_files::gate_dir(); };
  calls.write_state_files = [weak] {
    if (auto core = weak.lock()) {
      core->pairing().write_authorized_keys();
      core->pairing().write_pairing_window();
    }
  };
  calls.broadcast = [weak] {
    if (auto core = weak.lock()) core->broadcast();
  };
  // On standard error (the headless log) as they are, and into the log
  // every process shares, so that a gate that keeps failing shows beside
  // the host's own lines.
  calls.report = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    debug::sync_log("gate", line);
  };
  calls.now = [clock = core_.clock_] { return clock->now(); };
  calls.sleep = [clock = core_.clock_](std::chrono::milliseconds period) {
    clock->sleep_for(period);
  };
  // Only the deadline of a launch is the clock's; the looks at the gate's
  // status between are real pauses, so a launch never waits on a test.
  calls.poll_pause = [](std::chrono::milliseconds period) { Clock::pause(period); };
  gate_ = std::make_shared<gate_companion::Companion>(gate_secret_, lan_port, std::move(calls));
}

base::Result<void> RemoteAccess::start_gate(std::uint16_t app_port) {
  return gate_->start(app_port);
}

void RemoteAccess::supervise_gate() {
  gate_->supervise();
}

void RemoteAccess::stop_gate() {
  if (gate_) gate_->stop();
}

bool RemoteAccess::gate_running() {
  if (core_.options_->gate_running) return core_.options_->gate_running();
  return gate_->running();
}

std::optional<std::string> RemoteAccess::gate_host_key() {
  return gate_->host_key();
}

std::optional<std::string> RemoteAccess::gate_overlay_address() {
  return gate_->overlay_address();
}

std::uint16_t RemoteAccess::configured_port() {
  return core_.with_inner([](Inner& inner) { return inner.store.state().settings.port; });
}

std::uint16_t RemoteAccess::lan_port() {
  return gate_->lan_port();
}

std::uint16_t RemoteAccess::app_port() const {
  return gate_->app_port();
}

void RemoteAccess::set_gate_ready(bool ready) {
  gate_->set_ready(ready);
}

bool RemoteAccess::gate_ready() const {
  return gate_->ready();
}

}  // namespace core::remote_access
