// The output handler's activity steps for one chunk: whether the output was
// more than an echo of typing, which prompt marks count (a prompt printed by
// a program inside the session does not end the outer command), whether
// typing is held, the activity state, the taskbar progress the program
// reported, and whether a long run just ended. Internal to core; runs under
// "desktop state".
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "host/activity/activity.hpp"
#include "host/core/core.hpp"
#include "host/core/process_facts.hpp"
#include "host/core/session.hpp"
#include "host/tui/tui_scan.hpp"
#include "shared/models/taskbar.hpp"

namespace core {

// Typing and resizes this recent make output only their echo.
inline constexpr std::chrono::milliseconds echo_window{500};
// Output quiet for longer than this counts as quiet.
inline constexpr std::uint64_t quiet_after_ms = 1'999;

// With a program other than a shell running in the session, its prompt-side
// marks are held (with `now`) and only "executing" marks pass; marks that end
// with "executing" drop what was held. Without one, marks pass and what was
// held is dropped.
std::vector<tui::ShellMarker> hold_gated_prompts(ManagedSession& session,
                                                 const std::vector<tui::ShellMarker>& markers,
                                                 bool program_runs,
                                                 std::chrono::system_clock::time_point now);

struct ChunkActivity {
  std::optional<activity::Change> change;
  // The taskbar's effective state and since-text when it changed.
  std::optional<std::pair<models::TaskbarProgress, std::string>> taskbar;
  // The program set value, indeterminate or paused progress itself.
  bool explicit_progress = false;
  std::optional<activity::Completion> completion;
  bool wants_attention = false;  // a run ended that the user should look at
};

// The process-tree question a chunk's marks raise: asked only when
// prompt-side marks arrive in a session whose shell and last prompt are
// known. Reading /proc may block (a child stuck on a hung mount), so the
// handler asks it with no lock held and then takes the lock again.
std::optional<ProcessQuery> activity_probe(const ManagedSession& session,
                                           const std::deque<tui::ShellMarker>& markers);

// Steps 17 to 19 of the handler for one chunk. `facts` is the answer to
// `activity_probe`'s question when it raised one.
ChunkActivity apply_chunk_activity(ManagedSession& session, std::deque<tui::ShellMarker> markers,
                                   std::deque<models::TaskbarProgress> progress, activity::Now now,
                                   std::uint64_t threshold_ms,
                                   const std::optional<ProcessFacts>& facts);

}  // namespace core
