// The connectivity monitor's decision, its step and its loop (see
// monitor.hpp).
#include "host/connectivity/monitor.hpp"

#include <utility>

#include "host/connectivity/addresses.hpp"
#include "host/connectivity/reach.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace connectivity {

base::Result<bool> connectivity_probe() {
  auto addresses = read_addresses();
  if (!addresses) return std::move(addresses).take_error();
  // With no routable address no target can answer: say so at once instead
  // of waiting out three time-outs.
  if (!online(*addresses)) return false;
  return any_accepts(kProbeTargets);
}

Change decide(std::optional<bool> previous, bool online) {
  // A first result of true matches the flag's starting value, so it causes neither a broadcast nor
  // an overlay step.
  if (!previous) return online ? Change::none : Change::go_offline;
  if (*previous == online) return Change::none;
  return online ? Change::come_online : Change::go_offline;
}

Monitor::Monitor(HostCalls host, Probe probe, std::chrono::milliseconds period)
    : host_(std::move(host)), probe_(std::move(probe)), period_(period) {}

Monitor::~Monitor() {
  stop();
}

void Monitor::start() {
  if (started_.exchange(true)) return;
  thread_ = std::thread(debug::with_thread_tag("connectivity", [this] { run(); }));
}

void Monitor::stop() {
  *stopping_.lock() = true;
  // The flag was set under the mutex the sleeper waits with, so this wake can't fall between its
  // check and its sleep.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Monitor::step(bool now_online) {
  switch (decide(previous_, now_online)) {
    case Change::none:
      break;
    case Change::come_online:
      // The flag changes before the broadcast because the desktop state reads it.
      if (!online_.exchange(true)) host_.broadcast();
      host_.ensure_overlay_node();
      break;
    case Change::go_offline:
      if (online_.exchange(false)) host_.broadcast();
      break;
  }
  previous_ = now_online;
}

bool Monitor::probe() {
  base::Result<bool> result = probe_();
  if (result) {
    // Forgetting the error on success lets the same failure be logged again if it returns later.
    last_error_.clear();
    return *result;
  }
  if (result.error() != last_error_) {
    last_error_ = result.error();
    debug::log("remote", last_error_);
  }
  // A failed read counts as offline.
  return false;
}

void Monitor::run() {
  for (;;) {
    if (*stopping_.lock()) return;
    step(probe());
    // Taken only after the probe, so stop() never waits for this lock while one runs. A stop
    // requested meanwhile is seen by the predicate before any sleep; a time-out returns false and
    // loops.
    auto stopping = stopping_.lock();
    const auto deadline = std::chrono::steady_clock::now() + period_;
    if (stopping.wait_until(wake_, deadline, [&] { return *stopping; })) return;
  }
}

}  // namespace connectivity
