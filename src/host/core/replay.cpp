/*
 * Turns a session's retained history into the segments a pane draws, one per stretch of constant
 * grid size. Usually the modes prefix and the retained text are joined into one string, the ranges
 * that can be dropped are found in it once, and each run is copied without them. A resumed replay
 * goes through the same analysis but copies only from the resume point on. When compacted segments
 * of cut output exist, a full replay takes another path and compacts them together with the text.
 * Trimming lines beyond the scrollback is a separate pass over finished segments.
 */
#include "host/core/replay.hpp"

#include "host/replay_compact/journal_screen.hpp"
#include "host/replay_compact/replay_compact.hpp"
#include "host/replay_compact/scrolled_past.hpp"

namespace core::pty_session {

namespace {
constexpr std::uint16_t default_cols = 120;
constexpr std::uint16_t default_rows = 30;

// A whole replay of a text whose front was cut while a full-screen program
// drew: the compacted segments of the cut output (which begin with the modes
// in force before it) and then the kept text, compacted again as one
// history, since the kept text may have redrawn what the segments hold.
std::vector<models::SessionSegment> replay_behind_segments(const history::History& history,
                                                           std::uint64_t start) {
  std::string joined;
  std::vector<grid_epochs::Stretch> runs;
  auto append = [&](std::string_view text, std::uint16_t cols, std::uint16_t rows) {
    // The stretch is recorded before the text is joined, so its start is the current length. Texts
    // of 5 and 3 bytes give the stretches 0 to 5 and 5 to 8.
    runs.push_back({joined.size(), joined.size() + text.size(), cols, rows});
    joined += text;
  };
  for (const history::Segment& segment : history.segments) {
    append(segment.text, segment.cols, segment.rows);
  }
  for (const history::GridRun& run :
       history::grid_runs(history.text, start, history.grids, default_cols, default_rows)) {
    append(run.text, run.cols, run.rows);
  }
  std::vector<models::SessionSegment> segments;
  for (auto& piece : replay_compact::journal_screen::compact(joined, 0, runs)) {
    segments.push_back({piece.cols, piece.rows, std::move(piece.text)});
  }
  return segments;
}

}  // namespace

std::vector<models::SessionSegment> replay_segments(const history::History& history,
                                                    std::uint64_t start,
                                                    std::optional<std::uint64_t> resume) {
  // A resume skips the cut segments, as they hold output from before the retained text and the
  // viewer is already past it.
  if (!resume && !history.segments.empty()) return replay_behind_segments(history, start);
  const std::string_view text = history.text;
  const std::string prefix = history.journal.render();
  const std::uint64_t p = prefix.size();
  const std::string prefixed = prefix + std::string(text);
  // Subtracting pointers works only because the runs are views into this same text, not copies of
  // it.
  auto position = [&](std::string_view run) {
    return static_cast<std::uint64_t>(run.data() - text.data());
  };

  // The sizes the compaction follows: the first run's from the front, every
  // later one from its start behind the prefix.
  const auto runs = history::grid_runs(text, start, history.grids, default_cols, default_rows);
  std::vector<replay_compact::GridAt> grids;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    grids.push_back({i == 0 ? 0 : position(runs[i].text) + p, runs[i].cols, runs[i].rows});
  }
  replay_compact::Options options;
  std::uint64_t since = 0;
  if (resume) {
    // Checked before the subtraction below, which would wrap around on unsigned values for a point
    // before the start.
    if (*resume < start || *resume >= start + text.size()) return {};
    // Offsets into the joined string are stream offsets less the start plus the prefix length.
    // With start 1000, a prefix of 20 bytes and a resume at 1300, this is 320.
    since = *resume - start + p;
    options.insert_mode = history.journal.insert_mode;
    options.charset = history.journal.charset;
  } else {
    options.full = true;
  }
  const auto ranges = replay_compact::droppable_ranges(prefixed, p, since, grids, options);

  std::vector<models::SessionSegment> segments;
  if (!resume) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // The first segment begins at 0 rather than at its run, which is how the modes prefix gets
      // into a full replay.
      const std::uint64_t from = i == 0 ? 0 : position(runs[i].text) + p;
      const std::uint64_t to = position(runs[i].text) + runs[i].text.size() + p;
      segments.push_back(
          {runs[i].cols, runs[i].rows, replay_compact::keep_outside(prefixed, from, to, ranges)});
    }
    return segments;
  }
  const std::uint64_t local = *resume - start;
  const auto in_force = grid_epochs::since(history.grids, *resume, default_cols, default_rows);
  const std::string_view rest = std::string_view(text).substr(local);
  for (const auto& run : history::grid_runs(rest, *resume, in_force, default_cols, default_rows)) {
    // The run is a view into the rest, so the resume distance and the prefix are added back. In
    // the example above, a run 50 bytes into the rest starts at 50 + 300 + 20 = 370.
    const std::uint64_t from =
        static_cast<std::uint64_t>(run.text.data() - rest.data()) + local + p;
    segments.push_back(
        {run.cols, run.rows,
         replay_compact::keep_outside(prefixed, from, from + run.text.size(), ranges)});
  }
  return segments;
}

std::size_t leave_out_scrolled(std::vector<models::SessionSegment>& segments,
                               std::size_t scrollback) {
  // One reader serves all segments in order, so what it has counted carries across their
  // boundaries. No segment is removed, even if its text ends up empty.
  replay_compact::ScrolledPast reader(scrollback);
  for (models::SessionSegment& segment : segments) {
    reader.leave_out(segment.data, segment.rows);
  }
  return reader.left_out();
}

}  // namespace core::pty_session
