// The session output handler: every chunk of every session's output, once
// the consumer thread has optimised it, in one pass. Under "desktop state":
// the launcher's marker is stripped; the full-screen scan decides whether a
// program took or left the screen, and the sequences that keep viewers'
// screens consistent with that are inserted; the text joins the history at
// the session's output offset; bells, notices, clipboard requests, terminal
// queries, the title, the folder, activity, progress and a finished long run
// are read from it. After the lock (output_fanout.cpp) it all goes out.
//
// The order of the steps is what viewers rely on: every byte a viewer gets
// carries the offset at which the history holds it, inserted sequences
// included, and events about a chunk follow its text.
#include <algorithm>

#include "host/core/awake/keep_awake.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/launchers/launch_hooks.hpp"
#include "host/core/output_effects.hpp"
#include "host/core/session.hpp"
#include "host/core/session_journal.hpp"
#include "host/core/terminal_stream/terminal_stream.hpp"
#include "host/core/titles_folders.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/output_parsers/controls.hpp"
#include "host/output_parsers/output_parsers.hpp"
#include "host/output_parsers/report_end.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {

// Back to the main screen the handler put the program off, and its screen
// cleared, when a program it judged full-screen ends.
constexpr std::string_view leave_injected = "\x1b[?1047l\x1b[J";
constexpr std::string_view enter_injected = "\x1b[?1049h";
// Every mouse-tracking mode off: a program that ended (or crashed) without
// turning them off would leave the shell receiving mouse reports.
constexpr std::string_view mouse_off = "\x1b[?9;1000;1001;1002;1003;1005;1006;1015;1016l";
// The repaint line shows this much of a chunk.
constexpr std::size_t repaint_shown = 200;

// Formatted only when the line is written: the handler runs for every chunk.
template <typename... Args>
void journal_log(std::string_view pattern, const Args&... args) {
  if (debug::sync_debug()) debug::sync_log("journal", debug::format(pattern, args...));
}

std::string_view mode_name(models::TuiMode mode) {
  switch (mode) {
    case models::TuiMode::canonical:
      return "canonical";
    case models::TuiMode::inline_:
      return "inline";
    case models::TuiMode::fullscreen:
      return "fullscreen";
  }
  return "canonical";
}

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
    out += ' ';
  }
  return out;
}

// Appends the chunk to the output tail and keeps its last `output_tail_limit`
// bytes from a character's start, as history::keep_tail does over the two
// joined; the part of either that goes is never copied.
void append_tail(std::string& tail, std::string_view chunk) {
  const std::size_t total = tail.size() + chunk.size();
  if (total <= output_tail_limit) {
    tail.append(chunk);
    return;
  }
  std::size_t cut = total - output_tail_limit;
  auto byte_at = [&](std::size_t at) {
    return at < tail.size() ? tail[at] : chunk[at - tail.size()];
  };
  for (int step = 0; step < 3 && cut < total && (byte_at(cut) & 0xC0) == 0x80; ++step) ++cut;
  if (cut >= tail.size()) {
    tail.assign(chunk.substr(cut - tail.size()));
  } else {
    tail.erase(0, cut);
    tail.append(chunk);
  }
}

// The inline views' cap: a few screens of the current size.
std::size_t view_cap(const ManagedSession& session) {
  return std::max<std::size_t>(8192, std::size_t{6} * session.cols * session.rows);
}

// The scan's last steps, once the activity is known.
void finish_scan(ManagedSession& session, terminal_stream::ChunkEffects& fx) {
  fx.project_id = session.session.project_id;
  fx.completion_title = session.completion_title();
  if ((fx.bell || fx.activity.wants_attention) && !session.attention) {
    session.attention = true;
    fx.newly_unseen = true;
  }
}

}  // namespace

void Core::on_terminal_data(const std::string& id, std::string text) {
  terminal_stream::ChunkEffects fx;
  fx.started = clock_->now();
  keep_awake_->note_output(fx.started);
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("terminal-data", id);
    const std::uint64_t threshold = models::completion_notice_step(
        inner->store.state().settings.completion_notice_threshold_ms);
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return;
    text = launchers::strip_launch_marker(it->second, std::move(text));
    if (text.empty()) return;
    terminal_stream().scan_chunk(it->second, std::move(text), threshold, fx);
    fx.windows = inner->windows.subscribers(id);
  }
  if (fx.deferred) {
    // /proc may hang on a stuck child: read it with no lock held, as the
    // sweep does. This session's next chunk waits on this thread meanwhile,
    // so its activity steps keep their order.
    const ProcessFacts facts = options_->inspect_process(fx.deferred->query);
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("terminal-data-activity", id);
    auto it = inner->sessions->find(id);
    if (it != inner->sessions->end()) {
      terminal_stream().finish_deferred(it->second, facts, fx);
    } else {
      fx.deferred.reset();
    }
  }
  terminal_stream().fan_out_chunk(id, fx);
}

void terminal_stream::TerminalStream::scan_chunk(ManagedSession& session, std::string raw,
                                                 std::uint64_t threshold_ms, ChunkEffects& fx) {
  const std::string& id = session.session.id;
  // The chunk as the program wrote it: `raw`, or the text itself once that is
  // the same bytes and `raw` has moved into it.
  std::string_view chunk = raw;
  fx.start_offset = session.output_offset;
  const activity::Now now{core_.clock_->now(), core_.clock_->wall()};
  fx.mode_change = session.tui.scan(chunk, now.mono, session.rows);
  std::string insertion;
  std::size_t insert_at = 0;
  if (const auto& change = fx.mode_change) {
    if (change->mode == models::TuiMode::fullscreen && !change->from_alt) {
      insertion = enter_injected;
      session.injected_alternate_screen = true;
    } else if (change->mode == models::TuiMode::canonical) {
      if (session.injected_alternate_screen && !change->after_alt) insertion = leave_injected;
      insertion += mouse_off;
      session.injected_alternate_screen = false;
    }
    insert_at = history::char_start(
        chunk, static_cast<std::size_t>(std::min<std::uint64_t>(change->offset, chunk.size())));
  }
  // Plain text (no BEL, ESC, SO or SI) is passed over by every scanner below
  // that only starts reading at one of those.
  const bool controls = output_parsers::holds_controls(chunk);
  if (insertion.empty()) {
    fx.text = std::move(raw);
    chunk = fx.text;
  } else {
    fx.text.reserve(chunk.size() + insertion.size());
    fx.text.append(chunk, 0, insert_at).append(insertion).append(chunk, insert_at);
  }
  const std::size_t history_before = session.history.text.size();
  const bool text_controls = controls || !insertion.empty();
  session.append_output(fx.text, text_controls);
  if (auto clear = std::exchange(session.tui.pending_clear, std::nullopt)) {
    std::uint64_t at = history_before + *clear;
    if (!insertion.empty() && insert_at <= *clear) at += insertion.size();
    if (session.history.drop_before(at)) {
      journal_log("clear session={} trimmed_to={} remaining={}", id, at,
                  session.history.text.size());
    }
  }
  // Over the cap, the history makes room for an eighth of it at once:
  // every cut moves the whole kept text and runs the cut bytes through the
  // mode journal (and the compaction, on the alternate screen), so cutting
  // each chunk's worth would cost the whole history per chunk.
  const std::size_t before_cap = session.history.text.size();
  if (before_cap > history_cap) {
    session.history.cap(history_cap - history_cap / 8, session.output_offset);
  }
  const auto mode = session.session.tui_mode;
  if (mode == models::TuiMode::inline_) {
    session.history.cap_view(0, view_cap(session), session.output_offset);
  }
  if (mode != models::TuiMode::fullscreen) {
    session.history.cap_view(1, view_cap(session), session.output_offset);
  }
  if (session.history.text.size() != before_cap) {
    journal_log("trim session={} trimmed={} remaining={}", id,
                before_cap - session.history.text.size(), session.history.text.size());
  }
  journal_log("append session={} offset={} len={} journal_len={}", id, fx.start_offset,
              fx.text.size(), session.output_offset);
  if (debug::sync_debug()) {
    append_session_journal(id, fx.text);
    if (fx.text.find("\x1b[2J") != std::string::npos) {
      debug::log("alt", debug::format("repaint chunk (hex) = {}",
                                      hex_of(std::string_view(fx.text).substr(0, repaint_shown))));
    }
  }
  fx.notices = session.notices.scan(chunk);
  fx.clipboard = session.notices.take_clipboard();
  // Outside any sequence, only a BEL or an ESC can ring.
  if (controls || session.bell.state != BellScan::State::ground) {
    fx.bell = session.bell.scan(chunk) && !session.notices.muted;
  }
  // Without BEL or ESC, only a first '\\' completing an ESC before it ends
  // a report.
  const bool may_report =
      output_parsers::may_end_a_report(session.output_tail, controls ? chunk : chunk.substr(0, 1));
  append_tail(session.output_tail, chunk);
  // The chunk ends the history's text, which marked it for the journals.
  const history::History& history = session.history;
  journal_modes::Marks marks;
  if (history.text.size() >= fx.text.size()) {
    marks = {history.marks, history.marked, history.text.size() - fx.text.size()};
  }
  auto queries =
      session.queries.scan(chunk, fx.text, now.mono, session.restoring, marks, text_controls);
  if (debug::sync_debug()) {
    const auto& forgotten = queries.forgotten;
    for (std::size_t kind = 0; kind < forgotten.size(); ++kind) {
      if (forgotten[kind] == 0) continue;
      debug::sync_log(
          "input",
          debug::format("forgot {} unanswered {} queries", forgotten[kind],
                        terminal_queries::name(static_cast<terminal_queries::QueryKind>(kind))));
    }
  }
  fx.replies = std::move(queries.replies);
  if (const auto& change = fx.mode_change) {
    session.session.tui_mode = change->mode;
    if (debug::sync_debug()) {
      debug::sync_log("mode",
                      debug::format("session={} mode={} reason={} at_offset={}", id,
                                    mode_name(change->mode), change->reason, fx.start_offset));
    }
  }
  const bool fullscreen = session.session.tui_mode == models::TuiMode::fullscreen;
  if (fullscreen && !session.session.fullscreen_app && !session.prompt_idle()) {
    session.session.fullscreen_app = true;
    fx.state_changed = true;
  } else if (!fullscreen && session.session.fullscreen_app) {
    session.session.fullscreen_app = false;
    fx.state_changed = true;
  }
  if (may_report) {
    auto reports = output_parsers::parse_reports(session.output_tail);
    fx.follow = folder_to_follow(session, reports.directories);
    if (auto title = new_title(session, reports.titles)) {
      session.session.title = std::move(*title);
      fx.state_changed = true;
    }
  }
  if (const auto& change = fx.mode_change) {
    if (change->mode != models::TuiMode::canonical && change->from_alt && session.prompt_idle()) {
      session.resize_held = true;
    } else if (session.requested_size) {
      fx.grid = session.resize(session.requested_size->first, session.requested_size->second);
    }
    if (change->mode == models::TuiMode::canonical) session.resize_held = false;
  }
  if (session.resize_held && !session.prompt_idle()) {
    session.resize_held = false;
    if (session.requested_size) {
      if (auto grid = session.resize(session.requested_size->first, session.requested_size->second))
        fx.grid = grid;
    }
  }
  if (auto commands = session.tui.take_commands(); !commands.empty()) {
    session.command_line = std::move(commands.back());
  }
  if (auto titles = session.tui.take_titles(); !titles.empty()) {
    session.command_title = std::move(titles.back());
  }
  // Activity, progress and the completion of long commands; a question
  // about the session's processes is asked after the lock.
  auto markers = session.tui.take_markers();
  auto progress = session.tui.take_progress();
  if (auto query = activity_probe(session, markers); query && core_.options_->inspect_process) {
    fx.deferred =
        DeferredActivity{*query, std::move(markers), std::move(progress), now, threshold_ms};
    return;
  }
  fx.activity = apply_chunk_activity(session, std::move(markers), std::move(progress), now,
                                     threshold_ms, std::nullopt);
  finish_scan(session, fx);
}

void terminal_stream::TerminalStream::finish_deferred(ManagedSession& session,
                                                      const ProcessFacts& facts, ChunkEffects& fx) {
  DeferredActivity step = std::move(*fx.deferred);
  fx.deferred.reset();
  fx.activity = apply_chunk_activity(session, std::move(step.markers), std::move(step.progress),
                                     step.now, step.threshold_ms, facts);
  finish_scan(session, fx);
}

}  // namespace core
