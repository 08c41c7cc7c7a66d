// A session's output history: the recent output a viewer that attaches late
// is replayed from, bounded without breaking that replay.
//
// Bytes cut from the front leave their terminal modes in a journal, so a
// replay can start with the escape text that restores them; while the
// alternate screen is on, the cut output is compacted and kept as segments,
// since a full-screen program's screen is made of output that may lie far
// back. Beside the whole history a session keeps two inline views: shorter
// suffixes of the same text, each with its own journal and segments, from
// which smaller replays are built for inline and line-oriented programs.
//
// Plain values owned by the session record and touched only under its lock
// (the output handler appends, caps and drops; the replay builder reads).
// All cuts land on character starts, so valid UTF-8 output stays valid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/history/segment_text.hpp"
#include "host/history/text.hpp"
#include "host/replay_compact/journal_screen.hpp"
#include "shared/grid_epochs/grid_epochs.hpp"
#include "shared/journal_modes/journal_modes.hpp"

namespace history {

// Compacted output written at one grid size (the shape of a replay segment).
struct Segment {
  SegmentText text;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// The compacted segments never hold more than this in all; past it they are
// emptied and a replay starts from the restored modes and the history alone.
inline constexpr std::size_t max_segment_bytes = 2'097'152;

// How far past a cut point a cut looks for an escape byte to start the kept
// part with: far enough to find the next sequence in ordinary output, near
// enough that a cut never throws away much more than it was asked to.
inline constexpr std::size_t escape_window = 4096;

// The grid a text is taken to be written for when no epoch is in force.
inline constexpr std::uint16_t default_grid_cols = 120;
inline constexpr std::uint16_t default_grid_rows = 30;

// A suffix of the history, starting at byte `start` of its text, with the
// journal and segments of everything before that start.
struct InlineView {
  journal_modes::JournalModes journal;
  std::vector<Segment> segments;
  std::uint64_t start = 0;
  // What the last compaction of `segments` learned, for the next one.
  replay_compact::journal_screen::Settled settled;

  // Caps the view's suffix of `history` (which ends at stream offset
  // `output_offset`) to about `cap` bytes and moves the start past the cut.
  // `marks`: the history's (their base is ignored).
  void cap_front(std::string_view history, std::uint64_t output_offset,
                 std::span<const grid_epochs::GridEpoch> grids, std::size_t cap,
                 const journal_modes::Marks& marks = {});
  // Moves the start forward to `position` (to the next character start)
  // when that lies after the start and inside `history`; the skipped bytes go
  // to the journal and the segments are emptied.
  void drop_before(std::string_view history, std::uint64_t position,
                   const journal_modes::Marks& marks = {});
  // Keeps the view on the same bytes after `cut` bytes left the history's
  // front; a view that started inside the cut starts at 0 with copies of the
  // history's journal and segments.
  void rebase(std::uint64_t cut, const journal_modes::JournalModes& history_journal,
              const std::vector<Segment>& history_segments,
              const replay_compact::journal_screen::Settled& history_settled = {});

  friend bool operator==(const InlineView&, const InlineView&) = default;
};

// A stretch of a text written at one grid size.
struct GridRun {
  std::string_view text;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::size_t start = 0;  // byte index of `text` in the text that was split
};

// Whether a run border that falls inside a character moves to the next
// character start (a replay), or stays where the epoch says (the restore of
// a keeper's ring, which carries unfinished characters itself).
enum class Boundaries : unsigned char { characters, bytes };

// The stretches of a text that starts at stream offset `start`, cut at every
// grid epoch after it, in order. The size at the front is the one in force
// before `start`, or the default. An epoch at `start` with another size gives
// an empty leading stretch of the size before it; when the last stretch's size
// is not the one in force at the end, an empty stretch of that size follows,
// so the last stretch always carries the size in force. An empty text has no
// stretches.
std::vector<grid_epochs::Stretch> grid_stretches(std::string_view text, std::uint64_t start,
                                                 std::span<const grid_epochs::GridEpoch> grids,
                                                 std::uint16_t default_cols = default_grid_cols,
                                                 std::uint16_t default_rows = default_grid_rows,
                                                 Boundaries boundaries = Boundaries::characters);

// The same stretches with their text.
std::vector<GridRun> grid_runs(std::string_view text, std::uint64_t start,
                               std::span<const grid_epochs::GridEpoch> grids,
                               std::uint16_t default_cols = default_grid_cols,
                               std::uint16_t default_rows = default_grid_rows,
                               Boundaries boundaries = Boundaries::characters);

// A session's history fields and their operations.
struct History {
  Text text;  // oldest first; ends at the output offset
  std::vector<grid_epochs::GridEpoch> grids;
  journal_modes::JournalModes journal;              // modes set by everything cut from the front
  std::vector<Segment> segments;                    // compacted alternate-screen output cut
  replay_compact::journal_screen::Settled settled;  // for the next compaction of `segments`
  std::array<InlineView, 2> views;
  // Where in `text` the sequences that can change a mode journal start,
  // ascending, complete for text[0, marked): noted as output is appended, so
  // the journals that take cut bytes read only those places.
  std::vector<std::size_t> marks;
  std::size_t marked = 0;

  // Appends output and records it into `live`, the journal of the modes in
  // force, noting its marks. `controls` false says the output holds no ESC,
  // SO or SI: it changes no mode and has no marks, and is not read for them.
  void append(std::string_view output, journal_modes::JournalModes& live, bool controls = true);

  // Caps both views and then the text to about `cap` bytes; the views keep
  // pointing at the same bytes. `output_offset` is the stream offset of the
  // text's end.
  void cap(std::size_t cap, std::uint64_t output_offset);
  // Drops the text before `position` (moved to a character start), as
  // before a full-screen clear: the journal records it and the segments are
  // emptied. True when something was dropped.
  bool drop_before(std::uint64_t position);
  // Caps one view only.
  void cap_view(std::size_t which, std::size_t cap, std::uint64_t output_offset);

 private:
  // Lets the first `cut` bytes of the text go, with their marks.
  void forget_front(std::size_t cut);
};

// How many bytes to cut from the front of `text` so that about `cap`
// remain, for a text whose cut bytes go to `journal`: 0 when it fits; else
// the cut keeps `cap` bytes, or 7/8 of it while the journal says the
// alternate screen is on, and then moves to the first escape byte within
// `escape_window` bytes, else to the next character start.
std::size_t cut_length(std::string_view text, const journal_modes::JournalModes& journal,
                       std::size_t cap);

// Cuts `cut_length` bytes from the front of `text` (which ends at stream
// offset `output_offset`) and answers how many. The cut bytes are
// recorded into `journal` and, while the alternate screen is on after them,
// compacted into `segments`. The caller removes the bytes.
std::size_t cap_front(std::string_view text, std::uint64_t output_offset,
                      std::span<const grid_epochs::GridEpoch> grids,
                      journal_modes::JournalModes& journal, std::vector<Segment>& segments,
                      std::size_t cap);
// The same, handing the compaction what the last one of `segments` learned.
std::size_t cap_front(std::string_view text, std::uint64_t output_offset,
                      std::span<const grid_epochs::GridEpoch> grids,
                      journal_modes::JournalModes& journal, std::vector<Segment>& segments,
                      replay_compact::journal_screen::Settled& settled, std::size_t cap,
                      const journal_modes::Marks& marks = {});

// Folds newly cut `runs` into `segments`: with `keep` false the segments are
// emptied; otherwise the runs are appended (behind `restored_modes` as a
// segment of their own when the list was empty) and the whole list is
// compacted, or emptied when the result would pass `max_segment_bytes`.
void absorb_segments(std::vector<Segment>& segments, std::string_view restored_modes,
                     std::vector<Segment> runs, bool keep);
// The same, handing the compaction what the last one of `segments` learned.
void absorb_segments(std::vector<Segment>& segments, std::string_view restored_modes,
                     std::vector<Segment> runs, bool keep,
                     replay_compact::journal_screen::Settled& settled);

// Cuts the front of `text` so that at most `n` bytes remain, at a character
// start (so possibly fewer).
void keep_tail(std::string& text, std::size_t n);

// The first character start at or after `position` in `text`, looking past
// at most three continuation bytes (a valid character has no more); may be
// the text's length.
std::size_t char_start(std::string_view text, std::size_t position);

}  // namespace history
