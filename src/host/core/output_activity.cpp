/*
 * Turns one chunk's shell marks and progress reports into changes of the session's activity,
 * taskbar and completion state. The caller runs activity_probe first to learn whether the process
 * tree must be asked about, then passes the answer to apply_chunk_activity. That filters the marks
 * through hold_gated_prompts, settles held typing through stdin_held, and feeds both to the
 * activity state before the taskbar and the completion check use the result. The steps share the
 * session's probe, hold and prompt times and take no lock, so the caller must hold the one
 * guarding the session.
 */
#include "host/core/output_activity.hpp"

#include <algorithm>

#include "host/core/core_options.hpp"
#include "host/core/session.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

namespace {

// Typing that gets no echo within this long is held by the program.
constexpr std::chrono::milliseconds echo_wait{500};
// Held typing counts for this long (spontaneous output extends it).
constexpr std::chrono::seconds hold_life{30};
// The process tree found a program other than a shell under the shell.
constexpr std::uint8_t program_found = 1;

bool shows_progress(models::TaskbarState state) {
  return state == models::TaskbarState::value || state == models::TaskbarState::indeterminate ||
         state == models::TaskbarState::paused;
}

}  // namespace

// Works in two stages: a pending echo_probe is either answered or turned into held_since, and
// held_since then decides the result. With a probe set at 0 ms, output at 300 ms clears both; if
// the first call after it comes at 700 ms, the hold starts at 700 and the call returns true.
bool ManagedSession::stdin_held(Mono now, bool saw_output, bool spontaneous) {
  if (echo_probe) {
    // A deferred chunk brings the time of its scan, which can lie before a newer probe; such a gap
    // counts as zero instead of going negative.
    const auto elapsed = now < *echo_probe ? Mono::duration::zero() : now - *echo_probe;
    if (saw_output && elapsed <= echo_wait) {
      echo_probe.reset();
      held_since.reset();
    } else if (elapsed >= echo_wait) {
      echo_probe.reset();
      held_since = now;
    }
  }
  bool held = false;
  if (held_since) {
    const auto elapsed = now < *held_since ? Mono::duration::zero() : now - *held_since;
    // At exactly 30 seconds the hold has ended, and output arriving then no longer extends it.
    if (elapsed < hold_life) {
      held = true;
      if (saw_output && spontaneous) held_since = now;
    } else {
      held_since.reset();
    }
  }
  if (held != held_reported) {
    held_reported = held;
    if (debug::sync_debug()) {
      debug::sync_log("activity", debug::format("stdin-held session={} held={} pending_probe={} "
                                                "saw_output={} spontaneous={}",
                                                session.id, held, echo_probe.has_value(),
                                                saw_output, spontaneous));
    }
  }
  return held;
}

std::vector<tui::ShellMarker> hold_gated_prompts(ManagedSession& session,
                                                 const std::vector<tui::ShellMarker>& markers,
                                                 bool program_runs,
                                                 std::chrono::system_clock::time_point now) {
  // A chunk without marks leaves the held ones in place. Chunks with only "executing" marks raise
  // no process question, so they also come through here and drop what was held.
  if (!program_runs) {
    if (!markers.empty()) session.held_markers.reset();
    return markers;
  }
  std::vector<tui::ShellMarker> passed;
  for (const auto& marker : markers) {
    if (!marker.is_at_prompt()) passed.push_back(marker);
  }
  // The last mark decides. With a program running, prompt then executing passes the executing mark
  // and drops the held ones; executing then prompt passes the same mark but holds the prompt,
  // replacing any held before.
  if (!markers.empty() && !markers.back().is_at_prompt()) {
    session.held_markers.reset();
  } else if (!markers.empty()) {
    std::vector<tui::ShellMarker> held;
    for (const auto& marker : markers) {
      if (marker.is_at_prompt()) held.push_back(marker);
    }
    session.held_markers = std::move(held);
    session.held_at = now;
  }
  return passed;
}

std::optional<ProcessQuery> activity_probe(const ManagedSession& session,
                                           const std::deque<tui::ShellMarker>& markers) {
  const bool prompt_side = std::any_of(markers.begin(), markers.end(),
                                       [](const auto& marker) { return marker.is_at_prompt(); });
  // Without a known last prompt there is no question and so no gating: the prompt mark passes, and
  // apply_chunk_activity records its time for later chunks.
  if (!prompt_side || !session.pid || !session.last_prompt_at) return std::nullopt;
  return ProcessQuery{*session.pid, session.last_prompt_at};
}

ChunkActivity apply_chunk_activity(ManagedSession& session, std::deque<tui::ShellMarker> markers,
                                   std::deque<models::TaskbarProgress> progress, activity::Now now,
                                   std::uint64_t threshold_ms,
                                   const std::optional<ProcessFacts>& facts) {
  ChunkActivity out;
  const models::TuiMode mode = session.session.tui_mode;
  // Echo, process tree, gating, held typing, activity.
  const bool settled = session.tui_exit_settled(now.mono);
  const bool echo_only =
      activity::latest_within(session.last_input, session.last_resize, now.mono, echo_window);
  // An echo leaves the time of the last real output alone, so typing by itself does not count as
  // the session producing output.
  if (!echo_only) session.tui.last_real_output = now.mono;
  const std::uint64_t since_output = session.ms_since_output(now.mono);
  const std::vector<tui::ShellMarker> found(markers.begin(), markers.end());
  // Missing facts count as no program running, so the marks pass.
  const bool program_runs = facts && facts->shell_child == program_found;
  const auto gated = hold_gated_prompts(session, found, program_runs, now.wall);
  // A mark that passed ends any typing hold. This has to come before stdin_held below, which then
  // finds neither a probe nor a hold and returns false.
  if (!gated.empty()) {
    session.echo_probe.reset();
    session.held_since.reset();
    if (std::any_of(gated.begin(), gated.end(), [](const auto& m) { return m.is_at_prompt(); })) {
      session.last_prompt_at = now.wall;
    }
  }
  session.activity.set_stdin_held(session.stdin_held(now.mono, true, !echo_only));
  // Both are read before the update replaces them, because the completion check needs the state
  // and start of the period that may just have ended.
  const bool was_active = session.activity.committed();
  const std::string started = session.activity.since();
  out.change = session.activity.update(gated, mode, settled, since_output > quiet_after_ms, true,
                                       !echo_only, now);
  if (out.change) {
    session.busy = out.change->active;
    session.session.activity =
        out.change->active ? models::SessionActivity::active : models::SessionActivity::idle;
    session.session.activity_since = out.change->since;
  }
  // Progress the program reported, then the busy period.
  bool taskbar_changed = false;
  // The compound assignment does not short-circuit, so later reports are applied even after one
  // has changed the taskbar.
  for (const auto& report : progress) taskbar_changed |= session.taskbar.report(report, now);
  out.explicit_progress = session.taskbar.explicit_since().has_value() &&
                          shows_progress(session.taskbar.effective().state);
  if (out.change) taskbar_changed |= session.taskbar.set_busy(out.change->active, now);
  if (!session.activity.committed() && !session.activity.wanted()) {
    taskbar_changed |= session.taskbar.clear_transient(now);
  }
  if (taskbar_changed) {
    session.session.taskbar = session.taskbar.effective();
    session.session.taskbar_since = session.taskbar.since();
    out.taskbar = std::make_pair(session.session.taskbar, session.taskbar.since());
  }
  // A long run that just ended by itself.
  if (out.change) {
    // Checked after the progress reports went in, so progress arriving in the same chunk that ends
    // the run is already known to the taskbar.
    const bool touched = session.recently_touched(mode != models::TuiMode::canonical, now.mono);
    auto [completion, mark] =
        activity::long_run_completion(was_active, started, out.change->active, out.change->since,
                                      threshold_ms, touched, session.taskbar.progress_seen());
    out.completion = std::move(completion);
    out.wants_attention = mark;
  }
  return out;
}

}  // namespace core
