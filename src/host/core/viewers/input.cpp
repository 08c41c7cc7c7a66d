// The input path: everything written into a session from outside (typing and
// pastes from windows and clients, the host's own answers to queries). On the
// way, mouse reports nobody asked for are dropped, several viewers' focus
// reports fold into one, replies to the program's queries are matched (each
// of several a terminal sent at once on its own) and stale or duplicate ones
// dropped, what the activity rules need is noted
// (typing, the echo wait, Enter) and typing with a pane size claims the
// session's size for that viewer.
#include <algorithm>

#include "host/core/awake/keep_awake.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/input_path.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/session.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/terminal_queries/reports.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

namespace {

using terminal_queries::QueryKind;

void input_log(const std::string& message) {
  if (debug::sync_debug()) debug::sync_log("input", message);
}

// Takes one pending query of the kind; false when none waits.
bool take_pending(ManagedSession& session, QueryKind kind) {
  // The counts are indexed by the enumerator's value, one per kind of query.
  auto& pending = session.queries.counters.clock.pending[static_cast<std::size_t>(kind)];
  if (pending == 0) return false;
  --pending;
  return true;
}

// Calls `f` with each character's code point (invalid bytes as U+FFFD)
// while it answers true.
template <class F>
void for_each_char(std::string_view bytes, F f) {
  // The lossy copy is valid UTF-8, which is why the loop below can trust a lead byte's length and
  // read the following bytes without a bounds check.
  std::string text;
  codec::utf8::append_lossy(text, bytes);
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::uint32_t code = lead;
    if (length > 1) {
      // The shift leaves the lead byte's payload bits: for C3 A9 the length is 2, the mask 0x1F
      // and the start value 3; adding the 6 bits 0x29 gives 0xE9.
      code = lead & (0xFFu >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
      }
    }
    if (!f(code)) return;
    i += length;
  }
}

}  // namespace

// Changes the session: an expected reply uses up one pending query. It must run once per reply, so
// when two viewers answer a single query the first is expected and the second is dropped.
ReplyClass classify_reply(ManagedSession& session, std::string_view bytes,
                          std::chrono::steady_clock::time_point now) {
  namespace reports = terminal_queries::reports;
  // Old queries are forgotten first, so a late reply cannot be matched to a query that has already
  // expired.
  const auto forgotten = session.queries.counters.clock.expire_stale(now);
  for (std::size_t kind = 0; kind < forgotten.size(); ++kind) {
    if (forgotten[kind] == 0) continue;
    input_log(debug::format("forgot {} unanswered {} queries", forgotten[kind],
                            terminal_queries::name(static_cast<QueryKind>(kind))));
  }
  const std::string& id = session.session.id;
  if (reports::is_cursor_report(bytes)) {
    return take_pending(session, QueryKind::cursor_position) ? ReplyClass::expected
                                                             : ReplyClass::drop;
  }
  if (reports::is_attributes_report(bytes)) {
    if (take_pending(session, QueryKind::device_attributes)) return ReplyClass::expected;
    input_log(debug::format("dropped stale device-attributes reply session={}", id));
    return ReplyClass::drop;
  }
  if (reports::is_scheme_report(bytes)) {
    if (take_pending(session, QueryKind::color_scheme)) return ReplyClass::expected;
    // A scheme report may also come unasked. With theme reports on, the program wants it and it
    // counts as input; otherwise it is dropped.
    return session.tui.theme_reports ? ReplyClass::input : ReplyClass::drop;
  }
  if (reports::is_keyboard_report(bytes)) {
    if (take_pending(session, QueryKind::kitty_keyboard)) return ReplyClass::expected;
    input_log(debug::format("dropped stale kitty keyboard reply session={}", id));
    return ReplyClass::drop;
  }
  if (reports::is_color_report(bytes)) {
    if (take_pending(session, QueryKind::color)) return ReplyClass::expected;
    input_log(debug::format("dropped stale color reply session={}", id));
    return ReplyClass::drop;
  }
  return ReplyClass::not_a_reply;
}

// The program sees one terminal, focused while any viewer is. If A and then B gain focus, only A's
// report is sent; when A loses it nothing is sent, and when B does too, the focus-out goes
// through.
std::optional<std::string> fold_focus(ManagedSession& session, const TerminalController& controller,
                                      bool focused) {
  // Stored even when the report is folded, since later calls work out `any` from these entries.
  session.focus_states[controller] = focused;
  const bool any = std::any_of(session.focus_states.begin(), session.focus_states.end(),
                               [](const auto& entry) { return entry.second; });
  const std::uint32_t generation = session.tui.focus_enables;
  // A new generation means the program switched focus reports on again, so it is told the current
  // state even if that has not changed.
  if (session.last_focus_sent == any && session.focus_generation_seen == generation) {
    return std::nullopt;
  }
  session.last_focus_sent = any;
  session.focus_generation_seen = generation;
  return std::string(any ? "\x1b[I" : "\x1b[O");
}

namespace {

// The length of the escape sequence at the start of `bytes`, 0 when none
// is complete there: CSI (parameters, intermediates, a final byte), OSC,
// DCS, APC, PM and SOS strings (ended by BEL or ST), SS3 and a two-byte
// escape (Alt and a key).
std::size_t sequence_length(std::string_view bytes) {
  // A lone escape byte is not a complete sequence and gives 0.
  if (bytes.size() < 2 || bytes[0] != '\x1b') return 0;
  const char kind = bytes[1];
  if (kind == '[') {
    std::size_t i = 2;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    // For ESC [ 1 ; 5 A the parameters end at index 5, where A is a final byte, so the length is
    // 6. A missing or invalid final byte gives 0.
    return i < bytes.size() && bytes[i] >= 0x40 && bytes[i] <= 0x7E ? i + 1 : 0;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      if (bytes[i] == '\x07') return i + 1;
      // Inside a string an escape byte is accepted only as the start of ST; anything else after
      // it, or nothing, makes the sequence incomplete.
      if (bytes[i] == '\x1b') return i + 1 < bytes.size() && bytes[i + 1] == '\\' ? i + 2 : 0;
    }
    return 0;
  }
  if (kind == 'O') return bytes.size() >= 3 ? 3 : 0;
  // Two escape bytes in a row give 0, so split_sequences leaves such input whole.
  return kind == '\x1b' ? 0 : 2;
}

}  // namespace

// Splits all or nothing: two cursor reports become two pieces, but an arrow key followed by plain
// text comes back as one. The pieces are views into `bytes`, which must outlive them.
std::vector<std::string_view> split_sequences(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes.substr(at));
    if (length == 0) return {bytes};
    pieces.push_back(bytes.substr(at, length));
    at += length;
  }
  // Empty input also ends here and comes back as a single empty piece, so the result is never
  // empty.
  if (pieces.size() < 2) return {bytes};
  return pieces;
}

// True once one character is a carriage return, printable ASCII or U+00A0 and above. Tab, line
// feed, backspace or Ctrl+C alone do not count, nor does anything that starts with an escape byte.
// Invalid bytes count, as they arrive as U+FFFD.
bool is_typed_text(std::string_view bytes) {
  if (bytes.empty() || bytes.front() == '\x1b') return false;
  bool typed = false;
  for_each_char(bytes, [&](std::uint32_t code) {
    typed = typed || code == '\r' || (code >= 0x20 && code <= 0x7E) || code >= 0xA0;
    return !typed;
  });
  return typed;
}

// `limit` counts characters of the input, not of the result: with 8, "123456789" gives "12345678"
// and an ellipsis, while exactly 8 characters get none.
std::string escape_for_log(std::string_view bytes, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  for_each_char(bytes, [&](std::uint32_t code) {
    if (count++ == limit) {
      out += "\u2026";
      return false;
    }
    if (code >= 0x20 && code <= 0x7E) {
      out += static_cast<char>(code);
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else {
      static constexpr char digits[] = "0123456789abcdef";
      std::string hex;
      do {
        hex.insert(hex.begin(), digits[code & 0xF]);
        code >>= 4;
      } while (code != 0);
      out += "\\u{" + hex + "}";
    }
    return true;
  });
  return out;
}

// Under one lock the bytes are classified, noted in the session and queued for its writer; notices
// and broadcasts follow after the release. The early returns leave the whole function, so dropped
// input causes none of those later steps.
void viewers::Viewers::write_session_input(const std::string& id, std::string bytes,
                                           const TerminalController& controller,
                                           std::optional<GridSize> hint) {
  // Each piece is a single sequence, so the inner calls do not split again. Each takes the lock
  // anew, which lets every reply be matched on its own but also lets another writer's bytes come
  // in between.
  if (const auto pieces = split_sequences(bytes); pieces.size() > 1) {
    for (const auto piece : pieces) write_session_input(id, std::string(piece), controller, hint);
    return;
  }
  std::optional<grid_epochs::GridEpoch> grid;
  std::optional<activity::Change> entered;
  bool had_attention = false;
  bool broadcast_due = false;
  {
    auto inner = core_.state_->lock();
    auto it = inner->sessions->find(id);
    // Input for a session that is gone or not running is discarded silently.
    if (it == inner->sessions->end() || it->second.session.status != "running") return;
    ManagedSession& session = it->second;
    const auto now = core_.clock().now();
    const bool canonical = session.session.tui_mode == models::TuiMode::canonical;
    // Checked before classify_reply, so a dropped mouse report changes nothing in the session.
    if (terminal_queries::reports::is_mouse_report(!canonical, bytes)) {
      input_log(debug::format("dropped mouse report outside TUI session={}", id));
      return;
    }
    bool counts_as_input = true;
    bool keystroke = false;
    bool was_active = false;
    switch (classify_reply(session, bytes, now)) {
      case ReplyClass::drop:
        return;
      case ReplyClass::expected:
        // The program asked for this reply, so it is passed on without counting as the user's
        // input.
        counts_as_input = false;
        break;
      case ReplyClass::input:
        break;
      case ReplyClass::not_a_reply:
        if (terminal_queries::reports::is_focus_report(bytes)) {
          auto report = fold_focus(session, controller, bytes == "\x1b[I");
          if (!report) {
            input_log(debug::format("folded focus report session={} controller={} data={}", id,
                                    controller.debug(), escape_for_log(bytes, 8)));
            return;
          }
          // The viewers' common state replaces the viewer's own report: if A loses focus while B
          // has it and the program has just enabled reports again, the program receives a
          // focus-in.
          bytes = std::move(*report);
          break;
        }
        keystroke = true;
        // Read before `enter` below can change the activity, so it tells whether the session was
        // active when the key arrived.
        was_active = session.activity.committed();
        // Clears the tab's mark and keeps its old value for the notices step after the lock.
        had_attention = std::exchange(session.attention, false);
        session.auto_untouched = false;
        if (hint) {
          session.note_viewport(controller, hint->first, hint->second, now);
          // Any size change is kept in `grid` and announced at the end, once the lock is released.
          grid = session.apply_controller_size(controller, hint->first, hint->second, true);
        }
        break;
    }
    if (debug::sync_debug()) {
      debug::sync_log("input",
                      debug::format("session={} controller={} bytes={} grid_hint={} data={}", id,
                                    controller.debug(), bytes.size(),
                                    hint ? debug::format("{}x{}", hint->first, hint->second)
                                         : std::string("none"),
                                    escape_for_log(bytes, 48)));
    }
    // A line end drops the command title and line held so far, whatever kind of input brought it;
    // only a keystroke also sets `entered` on the session.
    if (bytes.find_first_of("\r\n") != std::string::npos) {
      if (keystroke) session.entered = true;
      session.command_title.reset();
      session.command_line.reset();
      entered = session.activity.enter(activity::Now{now, core_.clock().wall()});
      // No value means the activity did not change; then the session's copies stay and nothing is
      // broadcast for it.
      if (entered) {
        session.busy = entered->active;
        session.session.activity =
            entered->active ? models::SessionActivity::active : models::SessionActivity::idle;
        session.session.activity_since = entered->since;
      }
    }
    if (counts_as_input) session.last_input = now;
    if (keystroke) {
      // Compared after the size claim above, so a viewer that has just become the owner is already
      // recognised.
      if (session.size_owner == controller) session.last_keystroke = now;
      if (was_active) session.last_active_keystroke = now;
      // Starts the echo wait only for text a person could have typed, so control keys alone do not
      // set it.
      if (is_typed_text(bytes)) session.echo_probe = now;
    }
    // Taken before the move, as the log line below still needs the size.
    const std::size_t size = bytes.size();
    // Bytes the queue refuses are logged and not tried again; the steps after it still run.
    if (session.writer.push(std::move(bytes)) != WriterQueue::Pushed::queued) {
      input_log(debug::format("dropped session={} bytes={} (console not reading)", id, size));
    }
    if (keystroke) {
      // Only a keystroke counts as use of the session. The result is handed on after the lock to
      // say whether a broadcast is due.
      broadcast_due = inner_state::touch_session_interaction(*inner, id, core_.clock().wall());
    }
  }
  // The state shows the cleared mark and the order of use.
  core_.keep_awake_->note_output(core_.clock().now());
  // Runs for every kind of input that got this far; for replies and focus reports both flags are
  // still false.
  core_.notices().recall_viewed_session_notices(id, had_attention, broadcast_due);
  if (entered) {
    core_.broadcast_activity(
        id, entered->active ? models::SessionActivity::active : models::SessionActivity::idle,
        entered->since);
  }
  if (entered) core_.broadcast();
  if (grid) {
    if (debug::sync_debug()) {
      debug::sync_log("grid", debug::format("change session={} new={}x{} at_offset={}", id,
                                            grid->cols, grid->rows, grid->offset));
    }
    // Sent last and without the lock, from the copy in `grid`.
    core_.broadcast_grid_change(id, *grid);
  }
}

}  // namespace core
