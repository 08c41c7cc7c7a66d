// Compaction of an output history kept as stretches of one grid size each:
// the history capping hands over the text with its restored-modes prefix and
// gets back the kept text, still cut by size.
//
// Pure function; any thread may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/grid_epochs/grid_epochs.hpp"

namespace replay_compact::journal_screen {

// Kept text written for one grid size.
struct Piece {
  std::string text;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const Piece&, const Piece&) = default;
};

// What a compaction learned about the front of its result: a stretch that
// any compaction of that result followed by more text reads the same way,
// with the model's state after it (and the model's record of the stretch
// when later bytes may still drop some of it). Handed to the next compaction of a list
// that grows at its end, it spares reading that stretch again. It is checked
// against the text (bytes, grid sizes, prefix) before it is used, so a stale
// one costs the check and nothing else. A cache: it takes no part in
// comparisons.
class Settled {
 public:
  struct Front;

  // Bytes of the front it describes (0: nothing known).
  std::uint64_t length() const;

  friend bool operator==(const Settled&, const Settled&) { return true; }

 private:
  friend std::vector<Piece> compact(std::string_view, std::uint64_t,
                                    std::span<const grid_epochs::Stretch>, Settled&);
  friend std::vector<Piece> compact(std::string&&, std::uint64_t,
                                    std::span<const grid_epochs::Stretch>, Settled&);
  std::shared_ptr<const Front> front_;
};

// Compacts `text`, whose first `prefix_len` bytes are its restored-modes
// prefix and which `runs` cover in order, as the whole history of a fresh
// terminal. Consecutive runs of one size come out as one piece; a run of a
// new size starts a piece even when none of its text is kept.
std::vector<Piece> compact(std::string_view text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs);
// The same pieces; `settled` is what the compaction that made the front of
// `text` learned, and becomes what this one learned about its result.
std::vector<Piece> compact(std::string_view text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs, Settled& settled);
// The same pieces, the first one made in the buffer of `text`, which it
// takes: a list compacted again and again, growing at its end, keeps its
// bytes where they are instead of copying them out at every compaction.
std::vector<Piece> compact(std::string&& text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs, Settled& settled);

// How many compactions the calling thread has run: lets a test count the
// work a sequence of cuts does.
std::uint64_t compactions_run();

}  // namespace replay_compact::journal_screen
