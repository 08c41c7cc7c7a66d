// The output handler's steps after "desktop state" is released: the host
// answers terminal queries nobody else can, the text goes to the windows and
// clients that show the session, then every change the chunk made follows
// it. Recipients are copied under one lock at a time and sent to with none
// held.

#include "host/core/awake/keep_awake.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/output_effects.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/terminal_stream/terminal_stream.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "host/messages/server_message.hpp"
#include "host/terminal_notices/device_ids.hpp"
#include "host/terminal_queries/host_replies.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {

// The handler's time until its fan-out beyond which sync debug reports it.
constexpr std::chrono::milliseconds slow_chunk{100};
// Bells closer together than this ring once.
constexpr std::chrono::milliseconds bell_gap{500};

// The caller's message is already built when this check runs, so each call pays for its formatting
// even while sync debug is off.
void sync(std::string_view category, const std::string& message) {
  if (debug::sync_debug()) debug::sync_log(category, message);
}

// `extra` shows in the name only for a color query, which it tells apart from other color queries.
// The return after the switch covers a value that is none of the enumerators.
std::string reply_name(terminal_queries::ReplyKind kind, std::uint8_t extra) {
  using terminal_queries::ReplyKind;
  switch (kind) {
    case ReplyKind::cursor_position:
      return "CursorPosition";
    case ReplyKind::primary_attributes:
      return "PrimaryDeviceAttributes";
    case ReplyKind::secondary_attributes:
      return "SecondaryDeviceAttributes";
    case ReplyKind::keyboard_flags:
      return "KittyKeyboard";
    case ReplyKind::color:
      return debug::format("Color({})", extra);
    case ReplyKind::color_scheme:
      return "ColorScheme";
  }
  return "Unknown";
}

}  // namespace

// Copies the ids while the clients' lock is held, so callers can send with it released; a client
// may therefore be gone by the time it is sent to. A client without a device id is left out even
// when it views the session.
std::vector<std::string> terminal_stream::TerminalStream::session_watchers(
    const std::string& session_id) {
  std::vector<std::string> ids;
  auto clients = core_.remote_clients().registry().lock();
  for (const auto& [id, client] : *clients) {
    if (client.device_id && client.viewing.count(session_id)) ids.push_back(id);
  }
  return ids;
}

// A refused bell leaves the record alone, so the gap runs from the last accepted one: of bells at
// 0, 300 and 600 ms the second is refused and the third counts. A gap of exactly 500 ms passes,
// and so does a `now` earlier than the record, which then moves back to it.
bool terminal_stream::TerminalStream::accept_bell(Clock::Mono now) {
  auto last = bell_sound_.lock();
  if (*last && now >= **last && now - **last < bell_gap) return false;
  *last = now;
  return true;
}

void terminal_stream::TerminalStream::answer_host_queries(
    const std::string& id, const terminal_queries::HostReplies& replies) {
  // A viewer's terminal answers what it is shown; the host answers only a
  // session nobody shows.
  if (!session_watchers(id).empty()) return;
  const bool dark = core_.system_dark_.load();
  models::TerminalScheme scheme;
  {
    // The scheme is copied out in this block because write_session_input below takes "desktop
    // state" itself; the replies have to be written after the release.
    auto inner = core_.state_->lock();
    if (!inner->windows.subscribers(id).empty()) return;
    const auto& settings = inner->store.state().settings;
    scheme = models::scheme_or_default(
        dark ? settings.terminal_dark_scheme_id : settings.terminal_light_scheme_id, dark);
  }
  for (const auto& query : replies.queries) {
    auto answer = terminal_queries::host_replies::answer(query.kind, query.extra, scheme, dark,
                                                         replies.keyboard_flags);
    if (!answer) continue;
    sync("input",
         debug::format("host answers {} session={}", reply_name(query.kind, query.extra), id));
    std::string text;
    codec::utf8::append_lossy(text, *answer);
    // The answer takes the same way as a viewer's: classify_reply matches it to a pending query or
    // drops it. Without a size hint the host claims no pane size for the session.
    core_.viewers().write_session_input(id, std::move(text), TerminalController::desktop("host"),
                                        std::nullopt);
  }
}

// Marks the tab first and decides about forwarding second, so the tab gets its mark even when
// forwarding is off or the rate check refuses the notice.
void terminal_stream::TerminalStream::raise_terminal_notice(
    const std::string& id, const terminal_notices::TerminalNotice& notice) {
  bool marked = false;
  {
    auto inner = core_.state_->lock();
    auto it = inner->sessions->find(id);
    // Just the notice that sets the mark causes a broadcast; later ones find it set until a
    // keystroke in write_session_input clears it.
    if (it != inner->sessions->end() && !it->second.attention) {
      it->second.attention = true;
      marked = true;
    }
  }
  if (marked) core_.broadcast();
  std::vector<std::string> devices;
  std::string project_id;
  std::uint64_t threshold = 0;
  {
    // The lock was released for the broadcast, so the session is looked up again and may have
    // ended meanwhile.
    auto inner = core_.state_->lock();
    const auto& state = inner->store.state();
    if (!state.settings.forward_terminal_notices) return;
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return;
    // Asked after the settings check, so notices that arrive while forwarding is off are not put
    // to the rate check.
    if (!it->second.notices.allow(core_.clock_->now())) {
      sync("completion", debug::format("terminal notice dropped session={} reason=rate", id));
      return;
    }
    it->second.terminal_notice_at = core_.clock_->now();
    devices = terminal_notices::device_ids(state);
    project_id = it->second.session.project_id;
    threshold = models::completion_notice_step(state.settings.completion_notice_threshold_ms);
  }
  // Recent use of the desktop keeps the notice from the devices only; the event still goes to
  // notify_desktop_completion at the end.
  const bool desktop_active = core_.windows().desktop_recently_active(threshold);
  if (desktop_active) {
    sync("completion",
         debug::format("terminal notice session={} mobile skipped reason=desktop-active", id));
  }
  const auto wall = core_.clock_->wall();
  models::TerminalCompletionEvent event;
  event.notice_id = store::new_uuid_v4();
  event.session_id = id;
  event.project_id = project_id;
  event.title = notice.title;
  event.body = notice.body;
  event.started_at = store::rfc3339(wall);
  // A notice marks a moment, not a run, so the completion event starts and ends at the same time.
  event.finished_at = event.started_at;
  std::size_t queued = 0;
  if (!desktop_active) {
    queued = core_.notices().queue_device_notices(
        devices, notice_outbox::PendingNotice::from_event(event, core_.clock_->unix_ms()));
  }
  // The flush runs whether or not this notice was queued, so `sent` can be read apart from
  // `queued`.
  const std::size_t sent = core_.notices().flush_notice_outbox(true);
  sync("completion", debug::format("terminal notice session={} project={} queued={} sent={}", id,
                                   project_id, queued, sent));
  core_.notices().notify_desktop_completion(std::move(event));
}

// Expects "desktop state" to be free, since several steps lock it again. It uses `fx` up (the text
// is moved out), so it can run once per chunk. The text goes out before the changes, which carry
// the chunk's start offset or follow from it.
void terminal_stream::TerminalStream::fan_out_chunk(const std::string& id, ChunkEffects& fx) {
  // With the lock released: progress the program reported itself keeps
  // the machine awake.
  if (fx.activity.explicit_progress) core_.keep_awake_->set_active(true, core_.clock_->now());
  if (!fx.replies.queries.empty()) answer_host_queries(id, fx.replies);
  // Taken after the host's answers, so their time counts too. A chunk at exactly 100 ms is not
  // reported.
  const auto held = core_.clock_->now() - fx.started;
  if (held > slow_chunk) {
    sync("lock",
         debug::format("terminal-data SLOW session={} scope held {}ms", id,
                       std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));
  }
  for (const auto& label : fx.windows) core_.link_->emit_data(label, id, fx.start_offset, fx.text);
  // The text is not needed after this: the phones' message takes it.
  core_.remote_clients().send_terminal_output(id, std::move(fx.text), fx.start_offset);
  if (const auto& change = fx.mode_change) {
    // The message is written once and shared by the watchers; with none it is not written at all.
    const auto watchers = session_watchers(id);
    if (!watchers.empty()) {
      const std::string message = messages::write_server_message(
          messages::server::SessionMode{id, change->mode, fx.start_offset});
      for (const auto& client : watchers)
        core_.remote_clients().send_text_to_client(client, message);
    }
    // The lock guard is a temporary that ends with this statement, and `windows` is a copy, so the
    // sends below hold no lock.
    const auto windows = core_.state_->lock()->windows.subscribers(id);
    sync("mode", debug::format("broadcast session={} mode={} at_offset={} clients={}", id,
                               codec::enum_text(change->mode), fx.start_offset, watchers.size()));
    const models::TerminalTuiModeEvent event{id, change->mode, fx.start_offset};
    for (const auto& label : windows) {
      try {
        core_.link_->emit_to(label, event.kEvent, codec::to_json_tree(event).get());
      } catch (const std::exception& error) {
        // Caught per window, so one failed event does not keep the remaining windows from theirs.
        debug::log("openwin", debug::format("could not serialize {} for {}: {}", event.kEvent,
                                            label, error.what()));
      }
    }
  }
  if (fx.grid) core_.broadcast_grid_change(id, *fx.grid);
  if (const auto& change = fx.activity.change) {
    core_.broadcast_activity(
        id, change->active ? models::SessionActivity::active : models::SessionActivity::idle,
        change->since);
  }
  // One notice per chunk: the last.
  if (!fx.notices.empty()) raise_terminal_notice(id, fx.notices.back());
  // The host makes no sound itself; the record keeps bells apart.
  if (fx.bell) accept_bell(core_.clock_->now());
  // A program's clipboard text goes to the clients that view it.
  if (fx.clipboard) {
    // Watchers are asked for again rather than reused from the mode change, as the steps between
    // may have taken a while.
    const auto watchers = session_watchers(id);
    if (!watchers.empty()) {
      const std::string message =
          messages::write_server_message(messages::server::TerminalClipboard{id, *fx.clipboard});
      for (const auto& client : watchers)
        core_.remote_clients().send_text_to_client(client, message);
    }
    sync("clipboard", debug::format("broadcast session={} bytes={} clients={}", id,
                                    fx.clipboard->size(), watchers.size()));
  }
  if (const auto& completion = fx.activity.completion) {
    core_.broadcast_completion(id, fx.project_id, fx.completion_title, completion->started_at,
                               completion->finished_at);
  }
  if (const auto& taskbar = fx.activity.taskbar) {
    core_.broadcast_taskbar(id, taskbar->first, taskbar->second);
    core_.windows().update_dock_progress();
  }
  // Locks "desktop state" itself and may move the session to another project, so it comes before
  // the final broadcast.
  if (fx.follow) core_.cd_follow(id, *fx.follow);
  // One broadcast serves all four reasons. A bell, clipboard text or completion alone does not
  // cause it.
  if (fx.activity.change || fx.state_changed || fx.activity.taskbar || fx.newly_unseen) {
    core_.broadcast();
  }
}

}  // namespace core
