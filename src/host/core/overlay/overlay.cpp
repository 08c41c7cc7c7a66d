// The overlay node's supervision in the core: the relay choice read from the
// state file, the node found beside the host (or where
// QUORVANE_IROH_NODE_BIN or QUORVANE_IROH_NODE_DIR say), its state kept in
// the data directory (or QUORVANE_OVERLAY_STATE_DIR), and the endpoint id it
// reports saved for pairing.
#include "host/core/overlay/overlay.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/connectivity/monitor.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/helpers.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/models/text.hpp"
#include "shared/paths/paths.hpp"
#include "shared/store/desktop_store.hpp"

// POSIX leaves it to the program to declare this null-terminated array itself.
extern char** environ;

namespace core::overlay {

const char* const relay_address_error =
    "Enter the relay's https:// address, for example https://relay.example.com.";

namespace {

namespace fs = std::filesystem;

// Copies the entries, so the list does not point into the process's environment; a null or empty
// environment gives an empty list.
std::vector<std::string> process_environment() {
  std::vector<std::string> lines;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    lines.emplace_back(*entry);
  }
  return lines;
}

// Only the exact value "1" disables the node; "0", "true" or an empty value does not. The variable
// is read afresh on each call.
bool disabled_for_this_run() {
  const char* value = std::getenv(std::string(overlay_node::disable_variable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

// The supervisor gets callbacks instead of values, so the gate address, state directory and
// environment are looked up when it asks. The callbacks hold the core by reference, so the core
// must outlive both the supervisor and the monitor.
Overlay::Overlay(Core& core)
    : core_(core),
      supervisor_(overlay_node::Calls{
          .disabled = disabled_for_this_run,
          .find_executable =
              [] {
                return helpers::bundled_binary(overlay_node::node_file_name,
                                               overlay_node::node_bin_variable,
                                               overlay_node::node_dir_variable);
              },
          .overlay_address = [&core] { return core.remote_access().gate_overlay_address(); },
          .state_dir = [] { return overlay_dir(); },
          .now = [&core] { return core.clock().now(); },
          .environment = process_environment,
      }) {
  // The monitor calls back on its own thread; a core on its way out is
  // left alone.
  connectivity::HostCalls calls{
      .broadcast =
          [&core] {
            if (!core.stopping_.load()) core.broadcast();
          },
      .ensure_overlay_node =
          [&core] {
            if (!core.stopping_.load()) core.overlay().ensure_overlay_node();
          },
  };
  const CoreOptions& options = *core.options_;
  // The period from the options applies only together with a probe; without one the monitor is
  // built from the callbacks alone.
  monitor_ = options.connectivity_probe
                 ? std::make_unique<connectivity::Monitor>(
                       std::move(calls), options.connectivity_probe, options.connectivity_period)
                 : std::make_unique<connectivity::Monitor>(std::move(calls));
}

// The monitor is stopped before the members are destroyed, since its callbacks reach back through
// the core into this object's supervisor.
Overlay::~Overlay() {
  monitor_->stop();
}

// An override that is set but empty counts as unset and falls through to the data directory. The
// path is only worked out here; nothing creates it.
base::Result<fs::path> Overlay::overlay_dir() {
  if (const char* set = std::getenv(std::string(overlay_node::state_dir_variable).c_str());
      set != nullptr && *set != '\0') {
    return fs::path(set);
  }
  if (auto data = paths::app_data_dir()) return *data / "overlay";
  return base::fail(std::string(overlay_node::no_state_dir_failure));
}

// Returns a copy, so callers can use it after with_inner has returned.
store::NetworkState Overlay::network_state() {
  return core_.with_inner([](Inner& inner) { return inner.store.state().network; });
}

// The exchange lets only the first call start a thread. The core must already be owned by a shared
// pointer by then: otherwise the weak pointer is empty and the thread returns at once, with the
// flag left set.
void Overlay::start_overlay_supervisor() {
  if (supervisor_started_.exchange(true)) return;
  std::thread(debug::with_thread_tag("overlay", [weak = core_.weak_from_this(),
                                                 clock = core_.clock_] {
    for (;;) {
      {
        // The strong pointer lives only for this block. Held across the sleep, it would keep a
        // core that everyone else has released alive until the thread woke. The clock is captured
        // on its own because the sleep has no core to reach it through.
        auto core = weak.lock();
        if (!core || core->stopping_.load()) return;
        core->overlay().ensure_overlay_node();
      }
      clock->sleep_for(supervise_period);
    }
  })).detach();
}

// Runs one round of supervision: the relay choice is copied out first, the supervisor steps
// without this method holding the state lock, and the lock is taken again only to record the
// endpoint id. Without custom relays the public ones are used.
void Overlay::ensure_overlay_node() {
  const store::NetworkState network = network_state();
  const models::OverlayRelays choice =
      network.custom_relays ? *network.custom_relays : models::OverlayRelays::public_relays();
  const auto step = supervisor_.step(choice);

  const auto& status = step.after.status;
  if (status && models::is_overlay_endpoint_id(status->endpoint_id)) {
    base::Result<void> saved;
    bool changed = false;
    {
      auto inner = core_.state_->lock();
      auto scope = debug::enter_inner_scope("ensure_overlay_node");
      auto& stored = inner->store.state().network.endpoint_id;
      // The store is written only when the id differs, so the periodic rounds do not rewrite the
      // file for an unchanged node.
      if (stored != status->endpoint_id) {
        stored = status->endpoint_id;
        changed = true;
        saved = inner->store.save();
      }
    }
    if (changed && !saved) {
      std::fprintf(stderr, "Quorvane could not save its EndpointId: %s\n", saved.error().c_str());
    }
  }
  // Viewers are told only when the step changed the supervisor's view, which keeps idle rounds
  // silent.
  if (step.before != step.after) core_.broadcast();
}

// Steps at once after the retry, so the user does not wait for the supervising thread's next
// round.
void Overlay::retry_overlay() {
  supervisor_.retry();
  ensure_overlay_node();
}

// A list with nothing but blanks, such as one empty and one all-space entry, clears the custom
// relays and ignores the token, which brings the public relays back. If one entry has text, the
// whole list goes to the parser, and a refusal returns the error before the stored choice is
// touched.
base::Result<void> Overlay::set_custom_relays(const std::vector<std::string>& urls,
                                              const std::optional<std::string>& token) {
  const bool any = std::any_of(urls.begin(), urls.end(), [](const std::string& url) {
    return !models::text::trim_white_space(url).empty();
  });
  std::optional<models::OverlayRelays> relays;
  if (any) {
    relays = models::OverlayRelays::custom(urls, token);
    if (!relays) return base::fail(relay_address_error);
  }
  base::Result<void> saved;
  {
    auto inner = core_.state_->lock();
    auto scope = debug::enter_inner_scope("set_custom_relays");
    inner->store.state().network.custom_relays = std::move(relays);
    saved = inner->store.save();
  }
  if (!saved) return saved;
  ensure_overlay_node();
  // Sent even if the step above changed nothing or already broadcast, because the stored relay
  // choice is itself new.
  core_.broadcast();
  return {};
}

overlay_node::View Overlay::overlay_status() {
  return supervisor_.view();
}

// Closes only the supervisor; the monitor keeps running until the destructor stops it.
void Overlay::stop() {
  supervisor_.close();
}

void Overlay::start_connectivity_monitor() {
  monitor_->start();
}

bool Overlay::online() const {
  return monitor_->online();
}

}  // namespace core::overlay
