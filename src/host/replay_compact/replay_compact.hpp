// Replay compaction: which bytes of a recorded output can be left out of a
// replay without changing what the viewer ends up seeing.
//
// Much of a long history is drawing a full-screen program did on the
// alternate screen and has since redrawn or thrown away. A small screen model
// follows the alternate screen cell by cell, remembers which drawing epoch
// last wrote each cell, and reports the byte ranges of epochs that no longer
// show, with the attribute and input-mode changes a later change overrides.
// Whenever the model cannot follow the screen exactly it keeps bytes: a byte
// kept in vain costs space, a byte dropped in error corrupts the screen.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace replay_compact {

// A grid size in force from byte `pos` of the text being compacted on.
struct GridAt {
  std::uint64_t pos = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const GridAt&, const GridAt&) = default;
};

// A byte range [start, end) of the text.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const Range&, const Range&) = default;
};

struct Options {
  // The text is the whole history: the terminal started fresh at its front.
  bool full = false;
  // Insert mode (CSI 4 h) in force at the front of the text.
  bool insert_mode = false;
  // Whether the invoked character set is ASCII at the front; absent when
  // unknown. Same shape as the mode journal's record of it.
  std::optional<bool> charset = true;
};

// The byte ranges of `text` a replay can leave out: sorted, not overlapping,
// adjacent ranges merged. The first `prefix_len` bytes are the restored-modes
// prefix put in front of the history and are never dropped, nor is any token
// that starts before `since`. `grids` is sorted by position; the first
// entry's position is ignored and its size is the size at the front (80 x 24
// when the list is empty).
std::vector<Range> droppable_ranges(std::string_view text, std::uint64_t prefix_len,
                                    std::uint64_t since, std::span<const GridAt> grids,
                                    const Options& options);

// The byte ranges of `text`, output at one grid size that starts with the
// alternate screen on or off as `alt_screen` says, that the last clear of
// the alternate screen in it hides (sorted, not overlapping): drawing before
// that clear, and attribute and character-set changes overridden before it.
// Found without a screen model, reading sequences only; empty when there is
// no such clear, or when a sequence before it may carry what was drawn past
// it. Nothing from the clear on is in them.
std::vector<Range> hidden_by_clear(std::string_view text, bool alt_screen);

// The bytes [start, end) of `text` with every range of `ranges` (sorted, as
// `droppable_ranges` gives them) cut out. Ranges may reach beyond either end.
std::string keep_outside(std::string_view text, std::uint64_t start, std::uint64_t end,
                         std::span<const Range> ranges);
// The same bytes appended to `out`.
void append_outside(std::string& out, std::string_view text, std::uint64_t start, std::uint64_t end,
                    std::span<const Range> ranges);
// The bytes [0, end) of `text` with the ranges cut out, made in its own
// buffer: the bytes before the first range do not move.
void keep_outside_in_place(std::string& text, std::uint64_t end, std::span<const Range> ranges);

}  // namespace replay_compact
