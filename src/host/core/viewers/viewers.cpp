// A session's viewers: desktop windows and remote clients attach and
// detach, ask for sizes, type and paste, and fetch replays and older
// history. Registry and session steps run under "desktop state"; grid
// broadcasts, viewed marks and notice recalls after it is released.
#include "host/core/viewers/viewers.hpp"

#include <string>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/replay.hpp"
#include "host/core/session.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/messages/server_message.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"

namespace core {

namespace {

// Serves the sync log lines, where a missing offset must not read like offset 0.
std::string shown(const std::optional<std::uint64_t>& offset) {
  return offset ? std::to_string(*offset) : std::string("none");
}

std::size_t bytes_of(const std::vector<models::SessionSegment>& segments) {
  std::size_t bytes = 0;
  for (const auto& segment : segments) bytes += segment.data.size();
  return bytes;
}

// Removes every occurrence of the bracketed-paste markers, again and again
// until none is left, so that no pasted text can end the paste early.
void strip_paste_markers(std::string& text) {
  static constexpr std::string_view markers[] = {"\x1b[200~", "\x1b[201~"};
  // Erasing a marker can join the bytes around it into a new one, so whole passes repeat until one
  // removes nothing. In `\x1b[20\x1b[201~0~` the first pass finds no start marker and erases the
  // end marker; what is left, `\x1b[200~`, falls to the second pass, and a third finds nothing and
  // ends the loop.
  for (bool removed = true; removed;) {
    removed = false;
    for (const auto marker : markers) {
      // The search goes on from the erased spot, so a marker that forms across the gap waits for
      // the next pass. Each erase shortens the text, so the passes come to an end.
      for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        text.erase(at, marker.size());
        removed = true;
      }
    }
  }
}

}  // namespace

// Reads private mode 2004, bracketed paste, from the session's live modes; with no entry for it
// the mode counts as off. `paste_input` calls this under "desktop state".
bool ManagedSession::bracketed_paste() const {
  for (const auto& [mode, set] : live_modes.modes) {
    if (mode == 2004) return set;
  }
  return false;
}

// An attach without a claim changes nothing here and does not even note a viewport, so that attach
// alone does not put the viewer in line to inherit the size when the owner departs. With a claim
// the answer is still empty when the clamped size equals the present grid, and the callers then
// broadcast nothing.
std::optional<grid_epochs::GridEpoch> ManagedSession::claim_size(
    const TerminalController& controller, std::uint16_t cols, std::uint16_t rows, bool claim,
    Mono now) {
  if (!claim) return std::nullopt;
  // The pin has to go first: `apply_controller_size` does not resize a pinned session, even for
  // its owner.
  size_pinned = false;
  note_viewport(controller, cols, rows, now);
  return apply_controller_size(controller, cols, rows, true);
}

// Remote viewports and size ownership are filed under this key, so a client that returns with
// another client id but the same device id meets its earlier viewport instead of adding a second
// one. A client with no device id is keyed by its client id. Attach, detach, resize and input all
// have to use this key, or a departure would miss the viewport it is meant to remove.
std::string viewers::Viewers::viewer_key(const std::string& client_id) {
  return core_.remote_clients().client_device_id(client_id).value_or(client_id);
}

// The three checks come before any change, so a failed attach leaves the size, the viewports and
// the subscriptions as they were. The claim, the copy and the subscription then share one lock
// hold, and the replay, the log and the broadcasts work from local values once it is released.
base::Result<models::SessionSnapshot> viewers::Viewers::attach_window_session(
    const std::string& label, const std::string& id, std::uint16_t cols, std::uint16_t rows,
    bool claim, const std::optional<ResumePoint>& resume, std::optional<std::uint32_t> scrollback) {
  std::optional<grid_epochs::GridEpoch> grid;
  ReplayInput input;
  std::pair<std::uint16_t, std::uint16_t> size;
  {
    // As for a viewer's buffer, only the copy is made under the lock: a pane
    // behind a flood attaches again and again, and each replay of a long
    // history would hold every other session's output back while it is made.
    auto inner = core_.state_->lock();
    auto scope = debug::enter_inner_scope("attach_window", label);
    auto project = inner->windows.project_of(label);
    if (!project) return base::fail("Terminal window is no longer registered with the host.");
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return base::fail("Terminal session not found.");
    ManagedSession& session = it->second;
    // A window that cannot show the session neither owns its size nor
    // follows it.
    if (session.session.project_id != *project) {
      return base::fail("Terminal session moved to another project window.");
    }
    // Claiming before the copy means that the logged size and the copied input both show the
    // session after any resize the claim caused.
    grid = session.claim_size(TerminalController::desktop(label), cols, rows, claim,
                              core_.clock().now());
    size = {session.cols, session.rows};
    input = session.replay_input(session.replay_source(false));
    // Subscribing in the same lock hold as the copy leaves no gap between them: output added in
    // between would be in neither the replay nor what the window receives as a subscriber.
    inner->windows.subscribe(label, id);
  }
  SessionReplay replay = ManagedSession::replay_from(input, resume);
  std::size_t left_out = 0;
  // Only a replay without a start, a whole one, is cut down to the pane's scrollback; one with a
  // start goes out in full.
  if (scrollback && !replay.start) {
    left_out = pty_session::leave_out_scrolled(replay.segments, *scrollback);
  }
  if (debug::sync_debug()) {
    debug::sync_log(
        "attach",
        debug::format("desktop window={} session={} grid={}x{} claim={} resized={} segments={} "
                      "end_offset={} from={} start={} scrolled_past={}",
                      label, id, size.first, size.second, claim, grid.has_value(),
                      replay.segments.size(), replay.end_offset,
                      shown(resume ? std::optional(resume->offset) : std::nullopt),
                      shown(replay.start), left_out));
  }
  core_.note_session_resumed(id);
  if (grid) core_.broadcast_grid_change(id, *grid);
  // A window's attach marks the session viewed only when it claims the size;
  // `attach_remote_viewer` does so with or without a claim.
  if (claim) core_.notices().mark_session_viewed(id);
  return models::SessionSnapshot{std::move(replay.segments), replay.end_offset, replay.start,
                                 std::move(replay.stream_id)};
}

// The subscription is dropped without looking the session up, so this also works for a session
// that is already gone. The inner braces release the lock before `depart` takes it again for the
// viewport.
void viewers::Viewers::detach_window_session(const std::string& label, const std::string& id) {
  {
    auto inner = core_.state_->lock();
    auto scope = debug::enter_inner_scope("detach_window");
    inner->windows.unsubscribe(label, id);
  }
  release_window_viewport(label, id);
}

void viewers::Viewers::release_window_viewport(const std::string& label, const std::string& id) {
  depart(id, TerminalController::desktop(label), "detach_viewport");
}

// An unknown session is passed over without an error, a broadcast or a viewed mark. The client
// gets no output from this call; its replay comes from `session_buffer`.
void viewers::Viewers::attach_remote_viewer(const std::string& client_id, const std::string& id,
                                            std::uint16_t cols, std::uint16_t rows, bool claim) {
  const std::string key = viewer_key(client_id);
  std::optional<grid_epochs::GridEpoch> grid;
  {
    auto inner = core_.state_->lock();
    auto scope = debug::enter_inner_scope("attach_remote", id);
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return;
    grid = it->second.claim_size(TerminalController::remote(key), cols, rows, claim,
                                 core_.clock().now());
  }
  if (grid) core_.broadcast_grid_change(id, *grid);
  core_.notices().mark_session_viewed(id);
}

void viewers::Viewers::detach_remote_viewer(const std::string& client_id, const std::string& id) {
  depart(id, TerminalController::remote(viewer_key(client_id)), "detach_remote");
}

// Erasing the viewport and choosing the next owner happen in one lock hold, so no other step sees
// a session whose owner has just left. A controller that has no viewport and does not own the size
// changes nothing, so a repeated departure does no more than the first.
void viewers::Viewers::depart(const std::string& id, const TerminalController& controller,
                              std::string_view scope_name) {
  std::optional<grid_epochs::GridEpoch> grid;
  {
    auto inner = core_.state_->lock();
    auto scope = debug::enter_inner_scope(scope_name);
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return;
    grid = viewport::reselect_owner_on_departure(it->second, {controller});
  }
  if (grid) core_.broadcast_grid_change(id, *grid);
}

// The viewport is noted with or without a claim, but an unclaimed request resizes only for the
// present owner or when there is none. If a window owns the size and a remote viewer asks for
// 80x24 without a claim, the grid stays; when the window departs, 80x24 is a candidate for the
// session's size.
void viewers::Viewers::request_viewport(const std::string& id, std::uint16_t cols,
                                        std::uint16_t rows, const TerminalController& controller,
                                        bool claim) {
  std::optional<grid_epochs::GridEpoch> grid;
  bool had_attention = false;
  bool broadcast_due = false;
  {
    auto inner = core_.state_->lock();
    auto it = inner->sessions->find(id);
    // A session that is not running keeps its last grid and its viewports; the request ends here,
    // before the log and the notices.
    if (it == inner->sessions->end() || it->second.session.status != "running") return;
    ManagedSession& session = it->second;
    session.note_viewport(controller, cols, rows, core_.clock().now());
    // Even an unclaimed request lifts the pin. With it left set, the calls below would answer
    // nothing, for the owner too.
    session.size_pinned = false;
    if (claim) {
      // The old value is carried out of the lock, so that the notice recall below knows whether
      // this claim was the one that cleared the attention. Without a claim both flags stay false.
      had_attention = std::exchange(session.attention, false);
      grid = session.apply_controller_size(controller, cols, rows, true);
      broadcast_due = inner_state::touch_session_interaction(*inner, id, core_.clock().wall());
    } else {
      grid = session.apply_controller_size(controller, cols, rows, false);
    }
  }
  if (debug::sync_debug()) {
    debug::sync_log("grid",
                    debug::format("request session={} controller={} wanted={}x{} claim={} "
                                  "applied={}",
                                  id, controller.debug(), cols, rows, claim, grid.has_value()));
  }
  if (grid) core_.broadcast_grid_change(id, *grid);
  // The state shows the cleared attention and the new order of use.
  core_.notices().recall_viewed_session_notices(id, had_attention, broadcast_due);
}

void viewers::Viewers::resize_desktop_session(const std::string& label, const std::string& id,
                                              std::uint16_t cols, std::uint16_t rows, bool claim) {
  request_viewport(id, cols, rows, TerminalController::desktop(label), claim);
}

void viewers::Viewers::resize_remote_viewer(const std::string& client_id, const std::string& id,
                                            std::uint16_t cols, std::uint16_t rows, bool claim) {
  request_viewport(id, cols, rows, TerminalController::remote(viewer_key(client_id)), claim);
}

void viewers::Viewers::write_desktop_session(const std::string& label, const std::string& id,
                                             std::string bytes, std::optional<GridSize> size) {
  write_session_input(id, std::move(bytes), TerminalController::desktop(label), size);
}

void viewers::Viewers::write_remote_input(const std::string& client_id, const std::string& id,
                                          std::string bytes, std::optional<GridSize> size) {
  write_session_input(id, std::move(bytes), TerminalController::remote(viewer_key(client_id)),
                      size);
}

// Line ends are converted first, then markers inside the text are removed, and only then is the
// outer pair added, since stripping later would take that pair away as well. The result is
// returned, not written; the caller sends it on as input.
std::string viewers::Viewers::paste_input(const std::string& id, std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR LF pair becomes one carriage return, so it does not count as two line ends: `a\r\nb\nc`
    // gives `a\rb\rc`. A carriage return on its own is kept, also as the last byte, where there is
    // no next one to look at.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      bytes += '\r';
      ++i;
    } else {
      bytes += text[i] == '\n' ? '\r' : text[i];
    }
  }
  // This runs whether or not the program asked for bracketed paste, so the plain form carries no
  // markers either.
  strip_paste_markers(bytes);
  bool bracketed = false;
  {
    auto inner = core_.state_->lock();
    auto it = inner->sessions->find(id);
    // An unknown session counts as not bracketed, so its text comes back without a wrapper.
    bracketed = it != inner->sessions->end() && it->second.bracketed_paste();
  }
  if (!bracketed) return bytes;
  // An empty paste still yields the two markers, one right after the other.
  return "\x1b[200~" + bytes + "\x1b[201~";
}

// For an unknown session the reply comes back as constructed, with no error to tell it from a real
// one; `session_buffer_message` sends it on like that, while `session_history` fails instead.
SessionBufferReply viewers::Viewers::session_buffer(const std::string& id,
                                                    const std::optional<ResumePoint>& resume,
                                                    bool inline_view) {
  SessionBufferReply reply;
  ReplayInput input;
  std::uint64_t history_start = 0;
  {
    // Only the copy is made under the lock: a viewer that attaches again
    // and again (one whose terminal cannot keep up with a flood) must not
    // hold every other session's output and input back while its replay is
    // made.
    auto inner = core_.state_->lock();
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return reply;
    const ManagedSession& session = it->second;
    input = session.replay_input(session.replay_source(inline_view));
    // `output_offset` counts the output so far and the history holds its tail, so the difference
    // is the offset of the oldest kept byte: 5000 written and 2000 kept gives 3000. The comparison
    // keeps the unsigned subtraction from wrapping round when more is kept than was counted.
    const std::uint64_t kept = session.history.text.size();
    history_start = session.output_offset > kept ? session.output_offset - kept : 0;
  }
  reply.replay = ManagedSession::replay_from(input, resume);
  // The field is set only when something older than the replay is kept, which `session_history`
  // can then deliver. With history from 3000, a replay from 4200 reports 3000, and one from 3000
  // reports nothing. A replay without a start of its own is measured from the start of the copied
  // input.
  if (history_start < reply.replay.start.value_or(input.start)) {
    reply.history_start = history_start;
  }
  if (debug::sync_debug()) {
    debug::sync_log(
        "snapshot",
        debug::format("session={} segments={} bytes={} end_offset={} from={} start={} tail={} "
                      "history_start={}",
                      id, reply.replay.segments.size(), bytes_of(reply.replay.segments),
                      reply.replay.end_offset,
                      shown(resume ? std::optional(resume->offset) : std::nullopt),
                      shown(reply.replay.start), inline_view, shown(reply.history_start)));
  }
  return reply;
}

messages::server::SessionBuffer remote_clients::RemoteClients::session_buffer_message(
    const std::string& request_id, const std::string& id, const std::optional<ResumePoint>& resume,
    bool inline_view) {
  SessionBufferReply reply = core_.viewers().session_buffer(id, resume, inline_view);
  return messages::server::SessionBuffer{request_id,
                                         id,
                                         std::move(reply.replay.segments),
                                         reply.replay.end_offset,
                                         reply.replay.start,
                                         std::move(reply.replay.stream_id),
                                         reply.history_start};
}

// Offsets, stream id and segments are read in one lock hold, so they describe the same moment of
// the stream. Unlike `session_buffer`, this builds the segments under the lock, so a long history
// holds it for longer.
base::Result<messages::server::SessionHistory> remote_clients::RemoteClients::session_history(
    const std::string& request_id, const std::string& id) {
  messages::server::SessionHistory history;
  history.request_id = request_id;
  history.session_id = id;
  {
    auto inner = core_.state_->lock();
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return base::fail("Terminal session not found.");
    const ManagedSession& session = it->second;
    // This is set before the segments are made, because `replay_segments` starts from it.
    history.start_offset = session.history_start();
    history.end_offset = session.output_offset;
    history.stream_id = session.stream_id;
    history.segments =
        pty_session::replay_segments(session.history, history.start_offset, std::nullopt);
  }
  if (debug::sync_debug()) {
    debug::sync_log("snapshot",
                    debug::format("history session={} segments={} bytes={} start={} end_offset={}",
                                  id, history.segments.size(), bytes_of(history.segments),
                                  history.start_offset, history.end_offset));
  }
  return history;
}

// The text is copied out of its view into a string while the lock is held, because the history
// goes on changing afterwards; the return value is complete before `inner` is destroyed.
std::optional<SessionBuffer> viewers::Viewers::session_buffer(const std::string& id) {
  auto inner = core_.state_->lock();
  auto it = inner->sessions->find(id);
  if (it == inner->sessions->end()) return std::nullopt;
  const ManagedSession& session = it->second;
  return SessionBuffer{std::string(session.history.text.view()), session.history_start(),
                       session.output_offset, session.history.grids};
}

}  // namespace core
