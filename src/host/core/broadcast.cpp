// Telling windows and clients what changed: the full state to everyone
// (`Core::broadcast`), and single changes of a session (grid, taskbar,
// activity, a finished long command) to whoever shows it.
//
// Recipients are copied under "desktop state" or "remote clients", one at a
// time; no lock is held while a window or a client is sent to.
#include <map>
#include <memory>
#include <mutex>

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "host/messages/server_message.hpp"
#include "host/terminal_notices/device_ids.hpp"
#include "shared/base/coalescer.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {

using models::TaskbarProgress;
using models::TaskbarState;

// How a value becomes a window's payload; a failure is logged and that
// window skipped.
template <class T>
std::optional<codec::JsonTree> payload_for(const T& value, std::string_view event,
                                           std::string_view label) {
  try {
    return codec::to_json_tree(value);
  } catch (const std::exception& error) {
    debug::log("openwin",
               debug::format("could not serialize {} for {}: {}", event, label, error.what()));
    return std::nullopt;
  }
}

// Each Core's broadcasts, coalesced: a burst of calls (clients leaving, tabs
// closing) costs one more pass carrying the latest state. Kept here, by the
// Core's address, for the one function that uses it; an entry outlives its
// Core harmlessly (a later Core at that address starts from an idle one).
// Never destroyed: a detached window or pool thread may still broadcast
// while the process runs its exit handlers.
base::Coalescer& broadcasts_of(const Core* core) {
  static auto& mutex = *new std::mutex;  // a leaf: only the lookup runs under it
  static auto& coalescers = *new std::map<const Core*, std::unique_ptr<base::Coalescer>>;
  std::lock_guard held(mutex);
  auto& slot = coalescers[core];
  if (!slot) slot = std::make_unique<base::Coalescer>();
  return *slot;
}

}  // namespace

void Core::broadcast() {
  broadcasts_of(this).run([this] {
    const auto started = clock_->now();
    if (debug::sync_debug()) debug::sync_log("lock", "broadcast enter");
    for (const auto& label : link_->window_labels()) {
      if (!state_->lock()->windows.registered(label)) continue;
      const models::DesktopState state = state_for_window(label);
      if (auto value = payload_for(state, "desktop-state", label)) {
        link_->emit_to(label, "desktop-state", value->get());
      }
    }
    // One snapshot, written once, for every client with a device; a
    // connection that has not paired or signed in gets nothing.
    const std::string text =
        messages::write_server_message(messages::server::Snapshot{std::nullopt, snapshot()});
    for (const auto& id : remote_clients().device_clients())
      remote_clients().send_text_to_client(id, text);
    if (debug::sync_debug()) {
      debug::sync_log("lock", debug::format("broadcast exit ({}ms)",
                                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                                clock_->now() - started)
                                                .count()));
    }
  });
}

void Core::broadcast_grid_change(const std::string& session_id, grid_epochs::GridEpoch grid) {
  std::vector<std::string> clients;
  {
    auto registry = remote_clients().registry().lock();
    for (const auto& [id, client] : *registry) {
      if (client.device_id && client.viewing.count(session_id)) clients.push_back(id);
    }
  }
  const std::string text = messages::write_server_message(
      messages::server::SessionGrid{session_id, grid.cols, grid.rows, grid.offset});
  for (const auto& id : clients) remote_clients().send_text_to_client(id, text);
  const auto windows = state_->lock()->windows.subscribers(session_id);
  const models::TerminalGridEvent event{session_id, grid.cols, grid.rows, grid.offset};
  for (const auto& label : windows) {
    if (auto value = payload_for(event, event.kEvent, label)) {
      link_->emit_to(label, event.kEvent, value->get());
    }
  }
  if (debug::sync_debug()) {
    debug::sync_log("grid", debug::format("broadcast session={} new={}x{} at_offset={} clients={} "
                                          "windows={}",
                                          session_id, grid.cols, grid.rows, grid.offset,
                                          clients.size(), windows.size()));
  }
}

void Core::broadcast_taskbar(const std::string& session_id, TaskbarProgress taskbar,
                             const std::string& since) {
  const auto clients = remote_clients().device_clients();
  const std::string text =
      messages::write_server_message(messages::server::SessionTaskbar{session_id, taskbar, since});
  for (const auto& id : clients) remote_clients().send_text_to_client(id, text);
  const models::TerminalTaskbarEvent event{session_id, taskbar, since};
  for (const auto& label : windows().registered_windows()) {
    if (auto value = payload_for(event, event.kEvent, label)) {
      link_->emit_to(label, event.kEvent, value->get());
    }
  }
  if (debug::sync_debug()) {
    debug::sync_log("taskbar", debug::format("broadcast session={} taskbar={} clients={}",
                                             session_id, codec::to_text(taskbar), clients.size()));
  }
}

void Core::broadcast_activity(const std::string& session_id, models::SessionActivity activity,
                              const std::string& since) {
  const auto clients = remote_clients().device_clients();
  const std::string text = messages::write_server_message(
      messages::server::SessionActivity{session_id, activity, since});
  for (const auto& id : clients) remote_clients().send_text_to_client(id, text);
  const models::TerminalActivityEvent event{session_id, activity, since};
  for (const auto& label : windows().registered_windows()) {
    if (auto value = payload_for(event, event.kEvent, label)) {
      link_->emit_to(label, event.kEvent, value->get());
    }
  }
  if (debug::sync_debug()) {
    debug::sync_log("activity",
                    debug::format("broadcast session={} activity={} clients={}", session_id,
                                  codec::to_text(activity), clients.size()));
  }
}

namespace {
// A completion this soon after a terminal notice of the session tells
// nothing the notice did not.
constexpr std::chrono::seconds terminal_notice_cover{10};
}  // namespace

void Core::broadcast_completion(const std::string& session_id, const std::string& project_id,
                                const std::string& title, const std::string& started_at,
                                const std::string& finished_at) {
  models::TerminalCompletionEvent notice;
  notice.notice_id = store::new_uuid_v4();
  notice.session_id = session_id;
  notice.project_id = project_id;
  notice.title = title;
  notice.started_at = started_at;
  notice.finished_at = finished_at;
  const std::int64_t created_at_ms = clock_->unix_ms();
  bool mobile = false;
  std::uint64_t threshold = 0;
  std::vector<std::string> devices;
  bool covered = false;
  {
    auto inner = state_->lock();
    if (auto it = inner->sessions->find(session_id); it != inner->sessions->end()) {
      const auto& at = it->second.terminal_notice_at;
      covered = at && clock_->now() - *at < terminal_notice_cover;
    }
    const auto& state = inner->store.state();
    mobile = state.settings.mobile_completion_notice_enabled;
    threshold = models::completion_notice_step(state.settings.completion_notice_threshold_ms);
    devices = terminal_notices::device_ids(state);
  }
  if (covered) {
    if (debug::sync_debug()) {
      debug::sync_log(
          "completion",
          debug::format("broadcast session={} skipped reason=terminal-notice", session_id));
    }
    return;
  }
  std::size_t queued = 0;
  if (mobile && windows().desktop_recently_active(threshold)) {
    if (debug::sync_debug()) {
      debug::sync_log("completion", debug::format("broadcast session={} mobile skipped "
                                                  "reason=desktop-active",
                                                  session_id));
    }
  } else if (mobile) {
    queued = notices().queue_device_notices(
        devices, notice_outbox::PendingNotice::from_event(notice, created_at_ms));
  }
  const std::size_t sent = notices().flush_notice_outbox(true);
  if (debug::sync_debug()) {
    debug::sync_log("completion",
                    debug::format("broadcast session={} project={} run={}..{} queued={} sent={}",
                                  session_id, project_id, started_at, finished_at, queued, sent));
  }
  notices().notify_desktop_completion(std::move(notice));
}

}  // namespace core
