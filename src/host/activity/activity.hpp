// Whether a session is busy, what its taskbar entry shows and whether a long
// command just finished: the small state machines one session carries, fed by
// the output handler, the input path and the activity sweep. Pure state: the
// caller passes the time in (a monotonic instant for waits, the wall clock
// for the texts clients see) and holds "desktop state" around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/tui/tui_scan.hpp"
#include "shared/models/session.hpp"
#include "shared/models/taskbar.hpp"

namespace activity {

using Mono = std::chrono::steady_clock::time_point;
using Wall = std::chrono::system_clock::time_point;

// One reading of both clocks.
struct Now {
  Mono mono;
  Wall wall;
};

// A wanted change to active commits after it was wanted this long; a change
// to idle commits at once.
inline constexpr std::chrono::milliseconds commit_delay{250};

// A committed activity change: the new flag and its RFC 3339 time.
struct Change {
  bool active = false;
  std::string since;
};

class ActivityState {
 public:
  // Recomputes what the rules want, then settles. `markers` are the shell's
  // prompt and command marks of this step (after gating), `exit_settled`
  // whether a full-screen program's exit has settled, `quiet` whether no
  // output came for more than 1,999 ms.
  std::optional<Change> update(const std::vector<tui::ShellMarker>& markers, models::TuiMode mode,
                               bool exit_settled, bool quiet, bool new_output_resets_enter,
                               bool new_output, Now now);
  // Commits a wanted change that has lasted long enough.
  std::optional<Change> settle(Now now);
  // Enter was pressed in the session.
  std::optional<Change> enter(Now now);

  bool committed() const { return committed_; }
  bool wanted() const { return wanted_; }
  bool prompt_last() const { return prompt_last_; }
  const std::string& since() const { return since_; }
  void set_stdin_held(bool held) { stdin_held_ = held; }
  // The session ended: idle from now on.
  std::optional<Change> end(Now now);

 private:
  std::string since_;
  Mono pending_since_{};
  bool committed_ = false;
  bool wanted_ = false;
  bool markers_seen_ = false;
  bool enter_pending_ = false;
  bool prompt_last_ = false;
  bool stdin_held_ = false;
  models::TuiMode mode_ = models::TuiMode::canonical;
};

class TaskbarState {
 public:
  // The effective progress: the explicit state, else indeterminate while
  // busy, else clear.
  models::TaskbarProgress effective() const;
  // Applies one progress report (state 0 clears).
  bool report(models::TaskbarProgress progress, Now now);
  // True (and `since` stamped) when the effective state differs from
  // `previous`; value, error and paused compare their progress too.
  bool set(models::TaskbarProgress previous, Now now);
  bool set_busy(bool active, Now now);
  // Drops an explicit value, indeterminate or paused state (error stays).
  bool clear_transient(Now now);

  const std::string& since() const { return since_; }
  bool progress_seen() const { return progress_seen_; }
  // When the explicit state was last set; none without one.
  std::optional<Mono> explicit_since() const {
    return explicit_ ? explicit_since_ : std::optional<Mono>{};
  }
  bool busy() const { return busy_; }

 private:
  std::string since_;
  std::optional<models::TaskbarState> explicit_;
  std::optional<Mono> explicit_since_;
  std::uint32_t progress_ = 0;
  std::optional<Mono> busy_since_;
  bool busy_ = false;
  bool progress_seen_ = false;
};

// A finished run worth a notice: its start and finish texts.
struct Completion {
  std::string started_at;
  std::string finished_at;
};

// Whether an untouched change from active to idle lasted at least the
// threshold; the flag says whether the session wants attention.
std::pair<std::optional<Completion>, bool> long_run_completion(
    bool was_active, const std::string& started_at, bool now_active, const std::string& finished_at,
    std::uint64_t threshold_ms, bool touched, bool progress_seen);

// Whether the later of two instants lies at most `ms` before now.
bool latest_within(std::optional<Mono> a, std::optional<Mono> b, Mono now,
                   std::chrono::milliseconds ms);

}  // namespace activity
