// Reloading a device's port bridges: the pending timers start again, the
// targets the gate calls unreachable are probed again, and passes run until
// the bridges settle or the wait runs out. A device's request runs on a
// thread of its own, one per device at a time: a device that asks again
// while its reload runs waits for that reload's snapshot, so a retrying
// client cannot pile up threads.
#include <chrono>
#include <system_error>
#include <thread>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/messages/server_message.hpp"
#include "host/port_bridges/bridge_key.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/snapshot.hpp"

namespace core::bridges {
namespace {

using namespace std::chrono_literals;

constexpr auto settle_limit = 5s;
constexpr auto settle_pause = 100ms;

bool unsettled(models::PortBridgeState state) {
  using enum models::PortBridgeState;
  return state == pending || state == conflict || state == failed;
}

bool settled(const std::map<std::string, std::vector<models::PortBridgeStatus>>& published,
             const std::optional<std::string>& device_id) {
  for (const auto& [device, statuses] : published) {
    if (device_id && device != *device_id) continue;
    for (const auto& status : statuses) {
      if (unsettled(status.state)) return false;
    }
  }
  return true;
}

// Runs the device's reload, then answers every client that asked for it.
// The device leaves the book before the snapshot is taken, so a request
// that comes later starts a reload of its own.
void run_reload(Core& core, const std::string& device_id) {
  struct Finish {
    Core& core;
    const std::string& device_id;
    ~Finish() {
      std::vector<ReloadWaiter> waiters;
      {
        auto reloads = core.bridges().bridge_book().reloads.lock();
        if (auto it = reloads->find(device_id); it != reloads->end()) {
          waiters = std::move(it->second);
          reloads->erase(it);
        }
      }
      if (waiters.empty()) return;
      const auto snapshot = core.snapshot();
      for (const auto& waiter : waiters) {
        core.remote_clients().send_to_client(
            waiter.client_id, messages::server::Snapshot{waiter.request_id, snapshot});
      }
    }
  } finish{core, device_id};
  core.bridges().reload_port_bridges(device_id);
}

}  // namespace

void Bridges::reload_port_bridges(const std::optional<std::string>& device_id) {
  {
    auto pending = book_.pending.lock();
    if (device_id) {
      const std::string prefix = *device_id + port_bridges::kBridgeKeySeparator;
      std::erase_if(*pending, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    } else {
      pending->clear();
    }
  }
  book_.force_probe.store(true);
  reconcile_port_bridges();
  if (core_.remote_access().gate_running()) {
    const auto deadline = core_.clock().now() + settle_limit;
    for (;;) {
      const bool done = settled(*state_.lock(), device_id);
      if (done || core_.clock().now() >= deadline) break;
      core_.clock().sleep_for(settle_pause);
      reconcile_port_bridges();
    }
  }
  reconcile_port_bridges();
  core_.broadcast();
}

void Bridges::start_bridge_reload(const std::string& device_id, const std::string& client_id,
                                  const std::string& request_id) {
  {
    auto reloads = book_.reloads.lock();
    auto [it, fresh] = reloads->try_emplace(device_id);
    it->second.push_back({client_id, request_id});
    if (!fresh) return;
  }
  try {
    std::thread(debug::with_thread_tag("bridge-reload", [self = core_.shared_from_this(),
                                                         device_id] {
      run_reload(*self, device_id);
    })).detach();
  } catch (const std::system_error& error) {
    // No thread to be had (the process limit): the reload runs here, so
    // the device is still answered and its place in the book freed.
    debug::log("bridges", debug::format("reloading on the connection: {}", error.what()));
    run_reload(core_, device_id);
  }
}

}  // namespace core::bridges
