/*
 * Tracks whether a terminal is busy and what its taskbar progress shows, and judges finished runs.
 * In ActivityState, update, enter and end set a wanted state, and settle turns it into the
 * committed one: idle at once, busy only after commit_delay. No timer runs here, so a waiting busy
 * state is committed only by a later call. TaskbarState combines explicit reports with a busy
 * flag; its changing methods take the effective value first and let set compare it afterwards.
 */
#include "host/activity/activity.hpp"

#include "shared/store/clock.hpp"

namespace activity {

namespace {

using models::TaskbarProgress;
using models::TuiMode;

// These states are dropped when the busy phase ends; another explicit state stays until a new
// report replaces or clears it.
bool transient(models::TaskbarState state) {
  return state == models::TaskbarState::value || state == models::TaskbarState::indeterminate ||
         state == models::TaskbarState::paused;
}

}  // namespace

std::optional<Change> ActivityState::update(const std::vector<tui::ShellMarker>& markers,
                                            TuiMode mode, bool exit_settled, bool quiet,
                                            bool new_output_resets_enter, bool new_output,
                                            Now now) {
  // Has to precede the checks below, because a pending enter keeps the last canonical branch from
  // going idle.
  if (new_output_resets_enter) enter_pending_ = false;
  mode_ = mode;
  bool want = wanted_;
  // Outside canonical mode output alone decides: new output means busy, quiet means idle, and with
  // neither the wish stays as it was.
  if (mode != TuiMode::canonical) {
    if (new_output) {
      want = true;
    } else if (quiet) {
      want = false;
    }
  } else if (stdin_held_) {
    want = true;
  } else if (prompt_last_) {
    want = false;
  } else if (!markers_seen_ && !enter_pending_ && exit_settled) {
    want = false;
  }
  // Markers come last and overrule all of the above. Only the final one of a batch counts, so a
  // command that starts and returns to the prompt within one batch ends as idle.
  if (!markers.empty()) {
    markers_seen_ = true;
    enter_pending_ = false;
    stdin_held_ = false;
    prompt_last_ = markers.back().is_at_prompt();
    want = !prompt_last_;
  }
  // The delay starts when the wish flips; repeating the same wish does not prolong it.
  if (want != wanted_) {
    wanted_ = want;
    pending_since_ = now.mono;
  }
  return settle(now);
}

// A busy wish withdrawn before the delay is over leaves no change behind. The time stamped is that
// of the commit, not of the wish.
std::optional<Change> ActivityState::settle(Now now) {
  if (wanted_ == committed_) return std::nullopt;
  // An instant in the future has not waited at all.
  if (wanted_ && (now.mono < pending_since_ || now.mono - pending_since_ < commit_delay)) {
    return std::nullopt;
  }
  committed_ = wanted_;
  since_ = store::rfc3339(now.wall);
  return Change{committed_, since_};
}

std::optional<Change> ActivityState::enter(Now now) {
  if (mode_ == TuiMode::canonical) {
    enter_pending_ = true;
    // Otherwise the next update without markers would take the prompt branch and go back to idle.
    prompt_last_ = false;
    if (!wanted_) {
      wanted_ = true;
      pending_since_ = now.mono;
    }
  }
  return settle(now);
}

std::optional<Change> ActivityState::end(Now now) {
  wanted_ = false;
  enter_pending_ = false;
  stdin_held_ = false;
  return settle(now);
}

TaskbarProgress TaskbarState::effective() const {
  if (explicit_) {
    // An explicit state hides the busy flag, and a state without progress reports 0 instead of a
    // leftover number.
    return {*explicit_, TaskbarProgress::carries_progress(*explicit_) ? progress_ : 0};
  }
  return {busy_ ? models::TaskbarState::indeterminate : models::TaskbarState::clear, 0};
}

bool TaskbarState::set(TaskbarProgress previous, Now now) {
  const TaskbarProgress current = effective();
  const bool same =
      current.state == previous.state &&
      (!TaskbarProgress::carries_progress(current.state) || current.progress == previous.progress);
  if (same) return false;
  since_ = store::rfc3339(now.wall);
  return true;
}

bool TaskbarState::report(TaskbarProgress progress, Now now) {
  const TaskbarProgress before = effective();
  if (progress.state == models::TaskbarState::clear) {
    // The busy flag must go too, or clearing would uncover the indeterminate state.
    busy_ = false;
    explicit_.reset();
  } else {
    explicit_ = progress.state;
    explicit_since_ = now.mono;
    progress_ = progress.progress;
    progress_seen_ = true;
  }
  return set(before, now);
}

bool TaskbarState::set_busy(bool active, Now now) {
  const TaskbarProgress before = effective();
  if (active) {
    // While an explicit state is shown the flag stays as it is, but the start time is renewed
    // either way.
    if (!explicit_) busy_ = true;
    busy_since_ = now.mono;
    progress_seen_ = false;
  } else {
    busy_ = false;
    busy_since_.reset();
    if (explicit_ && transient(*explicit_)) explicit_.reset();
  }
  return set(before, now);
}

bool TaskbarState::clear_transient(Now now) {
  const TaskbarProgress before = effective();
  if (explicit_ && transient(*explicit_)) explicit_.reset();
  return set(before, now);
}

std::pair<std::optional<Completion>, bool> long_run_completion(
    bool was_active, const std::string& started_at, bool now_active, const std::string& finished_at,
    std::uint64_t threshold_ms, bool touched, bool progress_seen) {
  if (!was_active || now_active || touched) return {std::nullopt, false};
  const auto start = store::read_rfc3339(started_at);
  const auto finish = store::read_rfc3339(finished_at);
  if (!start || !finish) return {std::nullopt, false};
  // A run exactly as long as the threshold counts. At 10000 ms, 12 seconds give a Completion and
  // true, while 3 seconds give none and pass progress_seen through.
  if (*finish - *start >= std::chrono::milliseconds(threshold_ms)) {
    return {Completion{started_at, finished_at}, true};
  }
  return {std::nullopt, progress_seen};
}

bool latest_within(std::optional<Mono> a, std::optional<Mono> b, Mono now,
                   std::chrono::milliseconds ms) {
  std::optional<Mono> latest = a;
  if (b && (!latest || *b > *latest)) latest = b;
  // Only the later instant is judged: if it lies in the future the answer is false, even when the
  // earlier one would fit.
  if (!latest || *latest > now) return false;
  return now - *latest <= ms;
}

}  // namespace activity
