// What the output handler decided about one chunk under "desktop state", for
// its steps after the lock. Internal to core.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/core/clock.hpp"
#include "host/core/output_activity.hpp"
#include "host/core/session.hpp"
#include "host/core/terminal_stream/terminal_stream.hpp"

namespace core::terminal_stream {

// A chunk's activity step waiting for the answer to its process-tree
// question, which the handler asks after releasing "desktop state".
struct DeferredActivity {
  ProcessQuery query;
  std::deque<tui::ShellMarker> markers;
  std::deque<models::TaskbarProgress> progress;
  activity::Now now;
  std::uint64_t threshold_ms = 0;
};

struct ChunkEffects {
  Clock::Mono started;
  // The chunk as stored and sent (with the sequences the handler inserted)
  // and the stream offset of its first byte.
  std::string text;
  std::uint64_t start_offset = 0;
  std::optional<tui::TuiChange> mode_change;
  std::vector<std::string> windows;  // subscribed to the session
  terminal_queries::HostReplies replies;
  std::vector<terminal_notices::TerminalNotice> notices;
  std::optional<std::string> clipboard;
  bool bell = false;
  std::optional<grid_epochs::GridEpoch> grid;
  ChunkActivity activity;
  std::string project_id;
  std::string completion_title;
  std::optional<std::string> follow;  // the folder cd-follow goes to
  bool state_changed = false;         // the title or the full-screen flag
  bool newly_unseen = false;          // the chunk set the unseen mark
  // Set when the scan stopped before the activity step (see `activity_probe`).
  std::optional<DeferredActivity> deferred;
};

}  // namespace core::terminal_stream
