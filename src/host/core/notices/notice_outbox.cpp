// The notice outbox: completion and terminal notices queued per device,
// delivered to the device's connected clients until acknowledged, handed to
// the push worker once each, and recalled when the session is looked at,
// closed or ends. Each step takes one lock ("notice outbox", "notice
// recalls", "remote clients" or "desktop state"), copies what it needs and
// releases it; messages, pushes and window events go out with none held.
#include <algorithm>
#include <thread>

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/notices/notice_labels.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/messages/server_message.hpp"
#include "host/push/push_request.hpp"
#include "host/push/worker_state.hpp"
#include "host/terminal_notices/device_ids.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::notices {

namespace {

using notice_outbox::PendingNotice;

void sync(const std::string& message) {
  if (debug::sync_debug()) debug::sync_log("completion", message);
}

// What a device's push of one notice carries.
push::PushRequest notice_push(const std::string& device_id, const PendingNotice& notice,
                              const store::PushRoute& route,
                              const std::pair<std::string, std::string>& labels,
                              const store::StoredHost& host) {
  push::PushPayload payload;
  payload.kind = std::string(push::kNoticeKind);
  payload.session_id = notice.session_id;
  payload.notice_id = notice.notice_id;
  payload.project_id = notice.project_id;
  payload.project_name = labels.first;
  payload.tab_name = labels.second;
  payload.title = notice.title;
  payload.started_at = notice.started_at;
  payload.finished_at = notice.finished_at;
  payload.body = notice.body;
  payload.host_id = host.id;
  payload.host_name = host.name;
  // The session travels with the push, as the notice's outbox entry is found by device and
  // session. A recall push carries no session here, since it has no entry to come back to.
  return push::PushRequest{route.via,          device_id,         route.seal_key,
                           std::move(payload), notice.session_id, true};
}

}  // namespace

std::size_t Notices::queue_device_notices(const std::vector<std::string>& device_ids,
                                          const PendingNotice& notice) {
  auto book = notices_.lock();
  // The key is device, then session, so a newer notice overwrites the whole older entry, its sent
  // time and push attempts included. The count returned is of ids given: the same id twice counts
  // 2 but leaves one entry.
  for (const auto& device : device_ids) book->outbox[device][notice.session_id] = notice;
  return device_ids.size();
}

// Works in stages: group the connected clients by device, let `plan_flush` choose under the outbox
// lock, then push and send from the plan with that lock released. One `now` serves the whole pass.
std::size_t Notices::flush_notice_outbox(bool deliver_new) {
  const std::int64_t now = core_.clock().unix_ms();
  std::map<std::string, std::vector<std::string>> connected;
  {
    auto clients = core_.remote_clients().registry().lock();
    for (const auto& [id, client] : *clients) {
      // Clients without a device id are left out, as the outbox is keyed by device. A device with
      // several clients gets them all in one list.
      if (client.device_id) connected[*client.device_id].push_back(id);
    }
  }
  std::set<std::string> devices;
  for (const auto& [device, ids] : connected) devices.insert(device);
  notice_outbox::FlushPlan plan;
  {
    auto book = notices_.lock();
    // The plan has two parts: pushes for the push worker, and sends for the devices named here as
    // connected.
    plan = notice_outbox::plan_flush(book->outbox, devices, deliver_new, now);
  }
  std::vector<std::pair<std::string, std::string>> handed;  // (device, session)
  // Named, not bound: clang 14 does not let a lambda capture a structured
  // binding, and the fuzz targets build with it.
  for (const auto& push : plan.pushes) {
    const auto& device = push.first;
    const auto& notice = push.second;
    std::optional<store::PushRoute> route;
    std::pair<std::string, std::string> labels;
    store::StoredHost host;
    // Route, labels and host are read in one visit, so they describe the same moment, and the lock
    // is gone before the push is queued.
    core_.with_inner([&](Inner& inner) {
      route = inner.store.push_route_of(device);
      labels = notice_labels(inner, notice.project_id, notice.session_id);
      host = inner.store.state().host;
    });
    // A device without a push route is passed over for this push only; its sends in the plan still
    // go out below.
    if (!route) {
      sync(debug::format("push skipped device={} session={} reason=no-push-route", device,
                         notice.session_id));
      continue;
    }
    // Only a push the queue accepted is remembered. `queue_recall_pushes` reads that record, so a
    // notice that was not queued causes no clear push later.
    if (core_.pushes().push(notice_push(device, notice, *route, labels, host)) ==
        pushes::Pushes::PushQueue::Pushed::queued) {
      handed.emplace_back(device, notice.session_id);
    }
  }
  if (!handed.empty()) {
    // The outbox lock is taken a second time, once for all the accepted pushes, because it was
    // released while they were being queued.
    auto book = notices_.lock();
    for (const auto& [device, session] : handed) {
      auto& pushed = book->pushed[device];
      pushed[session] = now;
      notice_outbox::prune_device_recalls(pushed, now);
    }
  }
  std::size_t sent = 0;
  for (const auto& [device, notice] : plan.sends) {
    const auto message = notice.message();
    // Each client of the device gets its own copy of the message, and the count is of messages: 2
    // notices for a device with 3 clients make 6.
    for (const auto& client : connected[device]) {
      core_.remote_clients().send_to_client(client, message);
      ++sent;
    }
  }
  return sent;
}

// An acknowledgement covers the whole device: once one client sends it, the notice is gone from
// the outbox for the device's other clients too. A device with no outbox is ignored without a log
// line.
void Notices::ack_notices(const std::string& device_id,
                          const std::vector<std::string>& notice_ids) {
  std::size_t remaining = 0;
  {
    auto book = notices_.lock();
    auto it = book->outbox.find(device_id);
    if (it == book->outbox.end()) return;
    notice_outbox::retain_unacked(it->second, notice_ids);
    // The count is read before the erase below, which ends the life of `it`. Erasing an emptied
    // device keeps the outbox to devices that still have something pending.
    remaining = it->second.size();
    if (it->second.empty()) book->outbox.erase(it);
  }
  sync(debug::format("ack device={} acked={} remaining={}", device_id, notice_ids.size(),
                     remaining));
}

void Notices::replay_notices(const std::string& client_id, const std::string& device_id) {
  const std::int64_t now = core_.clock().unix_ms();
  std::vector<messages::server::SessionCompleted> messages;
  {
    auto book = notices_.lock();
    auto it = book->outbox.find(device_id);
    if (it == book->outbox.end()) return;
    notice_outbox::prune_device_outbox(it->second, now);
    for (auto& [session, notice] : it->second) {
      // The loop variable is a reference, so this stamps the entry in the outbox itself. The
      // notice then no longer counts as never sent when a flush plans its sends.
      notice.sent_at_ms = now;
      messages.push_back(notice.message());
    }
  }
  if (messages.empty()) return;
  sync(debug::format("replay device={} client={} notices={}", device_id, client_id,
                     messages.size()));
  // Only the client that signed in is sent these, not the device's other clients.
  for (const auto& message : messages) core_.remote_clients().send_to_client(client_id, message);
}

void Notices::mark_session_viewed(const std::string& session_id) {
  bool had_unseen = false;
  bool broadcast_due = false;
  core_.with_inner([&](Inner& inner) {
    // The test is whether there is an answer, not whether it is true: a session without unseen
    // attention still has its interaction stamped. With no answer both flags stay false, and the
    // step below only looks for queued notices.
    if (auto attention = inner_state::take_session_attention(inner, session_id)) {
      had_unseen = *attention;
      broadcast_due =
          inner_state::touch_session_interaction(inner, session_id, core_.clock().wall());
    }
  });
  // Called after the desktop state is released, since the recall takes that lock again itself.
  recall_viewed_session_notices(session_id, had_unseen, broadcast_due);
}

void Notices::recall_viewed_session_notices(const std::string& session_id, bool had_unseen,
                                            bool broadcast_due) {
  // Unseen attention settles it: recall and broadcast whatever `broadcast_due` says, since the
  // cleared flag has to be shown.
  if (had_unseen) {
    recall_session_notices(session_id);
    core_.broadcast();
    return;
  }
  // A notice can still be queued on some device though the attention flag was already clear, so
  // the outbox is searched too. The scan's lock ends with its block, because the recall takes the
  // same one.
  bool pending = false;
  {
    auto book = notices_.lock();
    for (const auto& [device, notices] : book->outbox) {
      if (notices.count(session_id)) {
        pending = true;
        break;
      }
    }
  }
  if (pending) recall_session_notices(session_id);
  if (broadcast_due) core_.broadcast();
}

// Clears the outbox first, so that a flush planned from then on no longer finds the notice, and
// only then tells the others: the recall list, phones by push, connected clients and windows. It
// runs in full even when nothing was queued.
void Notices::recall_session_notices(const std::string& session_id) {
  const std::int64_t now = core_.clock().unix_ms();
  {
    auto book = notices_.lock();
    notice_outbox::remove_session(book->outbox, session_id);
  }
  std::vector<std::string> devices;
  core_.with_inner(
      [&](Inner& inner) { devices = terminal_notices::device_ids(inner.store.state()); });
  {
    auto recalls = recalls_.lock();
    // The recall is noted for each device in the store, connected or not, so that
    // `recalled_sessions` can tell a device that was away. Pruning on each write keeps these lists
    // from growing without end.
    for (const auto& device : devices) {
      auto& times = (*recalls)[device];
      times[session_id] = now;
      notice_outbox::prune_device_recalls(times, now);
    }
  }
  queue_recall_pushes(session_id);
  const auto clients = core_.remote_clients().device_clients();
  const messages::server::NoticeClear clear{{session_id}};
  for (const auto& client : clients) core_.remote_clients().send_to_client(client, clear);
  std::vector<std::string> windows;
  core_.with_inner([&](Inner& inner) {
    // Takes the label of each window in the map, whatever project it shows. The labels are copied
    // so that the events go out without the lock.
    for (const auto& [label, project] : inner.windows.window_to_project) windows.push_back(label);
  });
  sync(debug::format("recall session={} clients={} windows={}", session_id, clients.size(),
                     windows.size()));
  const models::TerminalNoticeClearEvent event{{session_id}};
  for (const auto& label : windows) {
    codec::JsonTree value;
    try {
      value = codec::to_json_tree(event);
    } catch (const std::exception& error) {
      debug::log("openwin", debug::format("could not serialize {} for {}: {}", event.kEvent, label,
                                          error.what()));
      // A failure for one window is logged and the remaining windows are still told.
      continue;
    }
    core_.link().emit_to(label, event.kEvent, value.get());
  }
}

void Notices::queue_recall_pushes(const std::string& session_id) {
  // A clear push goes only where this session's notice went as a push: a
  // device that never showed the notice has nothing to take away, and a
  // look at a session must not wake every phone.
  std::set<std::string> pushed_to;
  {
    auto book = notices_.lock();
    for (auto it = book->pushed.begin(); it != book->pushed.end();) {
      // Erasing the session here uses the record up: a second recall sends no further clear push
      // unless the notice was pushed again in between. `erase` answers 0 for a device that had no
      // such push, which then stays out of the set.
      if (it->second.erase(session_id)) pushed_to.insert(it->first);
      // Erasing from the map returns the next position, so the loop steps on by `std::next` only
      // when the entry stays.
      it = it->second.empty() ? book->pushed.erase(it) : std::next(it);
    }
  }
  if (pushed_to.empty()) return;
  std::string host_id;
  std::vector<std::pair<std::string, store::PushRoute>> routes;
  core_.with_inner([&](Inner& inner) {
    host_id = inner.store.state().host.id;
    for (const auto& device : terminal_notices::device_ids(inner.store.state())) {
      // Only devices the store still lists are considered, and of those the ones with a push
      // route. A device removed since its push gets no clear push.
      if (!pushed_to.count(device)) continue;
      if (auto route = inner.store.push_route_of(device)) routes.emplace_back(device, *route);
    }
  });
  for (auto& [device, route] : routes) {
    // The clear payload needs just the session and the host, so no labels are looked up.
    core_.pushes().push(push::PushRequest{route.via, device, route.seal_key,
                                          push::PushPayload::clear(session_id, host_id),
                                          std::nullopt, false});
  }
}

void Notices::withdraw_mobile_notices(bool terminal) {
  std::set<std::string> sessions;
  {
    auto book = notices_.lock();
    // The answer is a set, so a session queued on three devices is recalled once. The lock is
    // released before the loop, as each recall takes it again.
    sessions = notice_outbox::take_notices_of_kind(book->outbox, terminal);
  }
  if (sessions.empty()) return;
  sync(debug::format("mobile notices off: withdrawing {} queued notices terminal={}",
                     sessions.size(), terminal));
  for (const auto& session : sessions) recall_session_notices(session);
}

std::vector<models::PendingNoticeSummary> Notices::pending_notices(const std::string& device_id) {
  const std::int64_t now = core_.clock().unix_ms();
  // The notices are copied out because their labels need the desktop state, and the two locks are
  // not held together.
  std::vector<PendingNotice> notices;
  {
    auto book = notices_.lock();
    auto it = book->outbox.find(device_id);
    if (it == book->outbox.end()) return {};
    notice_outbox::prune_device_outbox(it->second, now);
    for (const auto& [session, notice] : it->second) notices.push_back(notice);
  }
  // Newest first by creation time; notices created in the same millisecond keep the order the
  // outbox gave them.
  std::stable_sort(notices.begin(), notices.end(),
                   [](const auto& a, const auto& b) { return a.created_at_ms > b.created_at_ms; });
  if (notices.empty()) return {};
  std::vector<models::PendingNoticeSummary> summaries;
  core_.with_inner([&](Inner& inner) {
    for (const auto& notice : notices) {
      auto [project_name, tab_name] = notice_labels(inner, notice.project_id, notice.session_id);
      summaries.push_back({notice.notice_id, notice.session_id, notice.project_id, project_name,
                           tab_name, notice.title, notice.started_at, notice.finished_at,
                           notice.body});
    }
  });
  return summaries;
}

std::vector<std::string> Notices::recalled_sessions(const std::string& device_id) {
  const std::int64_t now = core_.clock().unix_ms();
  std::vector<std::pair<std::int64_t, std::string>> order;
  {
    auto recalls = recalls_.lock();
    auto it = recalls->find(device_id);
    if (it == recalls->end()) return {};
    notice_outbox::prune_device_recalls(it->second, now);
    // The time goes first in the pair because it is the sort key. Recalls a at 100, b at 300 and c
    // at 200 come out as b, c, a.
    for (const auto& [session, time] : it->second) order.emplace_back(time, session);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> sessions;
  for (auto& [time, session] : order) sessions.push_back(std::move(session));
  return sessions;
}

std::optional<PendingNotice> Notices::queued_notice(const std::string& device_id,
                                                    const std::string& session_id) {
  auto book = notices_.lock();
  auto device = book->outbox.find(device_id);
  if (device == book->outbox.end()) return std::nullopt;
  auto notice = device->second.find(session_id);
  if (notice == device->second.end()) return std::nullopt;
  // A copy, so the caller can use it after the lock is released; by then the outbox may hold
  // another notice or none.
  return notice->second;
}

void Notices::note_push_paused(const std::string& device_id,
                               const std::optional<std::string>& notice_session,
                               std::int64_t until_ms) {
  // Without a session there is no outbox entry to put off.
  if (!notice_session) return;
  auto book = notices_.lock();
  auto device = book->outbox.find(device_id);
  if (device == book->outbox.end()) return;
  auto notice = device->second.find(*notice_session);
  // The notice may have been acknowledged or recalled while its push was under way. Then nothing
  // is rearmed, and the lookup must not create an entry. A pause also leaves `push_attempts` as it
  // was, unlike a failure.
  if (notice == device->second.end()) return;
  notice_outbox::rearm_push(notice->second, until_ms);
}

void Notices::note_push_failed(const std::string& device_id,
                               const std::optional<std::string>& notice_session) {
  if (!notice_session) return;
  const std::int64_t now = core_.clock().unix_ms();
  auto book = notices_.lock();
  auto device = book->outbox.find(device_id);
  if (device == book->outbox.end()) return;
  auto notice = device->second.find(*notice_session);
  if (notice == device->second.end()) return;
  // The delay is taken from the count before this failure: the first failure waits
  // `retry_delay_ms(0)` and leaves the count at 1, the second waits `retry_delay_ms(1)`.
  const std::uint32_t earlier = notice->second.push_attempts;
  // The count stops at its maximum; wrapping round to 0 would start the delays over as if nothing
  // had failed.
  if (notice->second.push_attempts < UINT32_MAX) ++notice->second.push_attempts;
  notice_outbox::rearm_push(notice->second,
                            now + static_cast<std::int64_t>(push::retry_delay_ms(earlier)));
}

std::pair<std::string, std::string> notice_labels(const Inner& inner, const std::string& project_id,
                                                  const std::string& session_id) {
  std::pair<std::string, std::string> labels;
  // The two lookups are independent: an unknown project still leaves the session's title in place,
  // and the other way round.
  if (auto project = inner_state::project_by_id(inner, project_id)) labels.first = project->name;
  if (auto title = inner_state::session_title(inner, session_id)) labels.second = *title;
  return labels;
}

void Notices::spawn_notice_watchdog() {
  // The thread is detached and holds Core only weakly, so it does not keep Core alive. The clock
  // is captured on its own because the sleep happens while no reference to Core is held.
  std::thread(debug::with_thread_tag("notice-watch", [weak = core_.weak_from_this(),
                                                      clock = core_.clock_] {
    platform::posix::name_this_thread("notice-watch");
    for (;;) {
      clock->sleep_for(std::chrono::seconds(2));
      // The strong reference lasts for one round and is dropped before the next sleep. A stop is
      // therefore noticed at the next wake-up, up to 2 s later.
      auto core = weak.lock();
      if (!core || core->stopping_.load()) return;
      // With false, never-sent notices are left for a flush that asks for new ones; this round
      // sees to those that have become due again.
      core->notices().flush_notice_outbox(false);
    }
  })).detach();
}

}  // namespace core::notices
