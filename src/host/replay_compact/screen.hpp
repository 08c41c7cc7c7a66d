// The alternate screen as the compaction model sees it: for every cell, the
// drawing epoch that last wrote it, and the epochs themselves with the
// "needed" flags and the dependencies the final passes resolve.
//
// An epoch is a stretch of drawing that begins where the cursor is put at a
// known place (cursor position, scroll region, cursor restore, ...). An epoch
// that owns no cell and no row when the text ends no longer shows.
//
// A row whose cells all have one owner (a row scrolled into place, erased
// or cleared) is kept as that owner alone until a cell of it is written:
// a program that scrolls moves every row of the region at each line feed,
// and the row's owner then costs one store instead of one per cell.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace replay_compact {

class Epochs {
 public:
  // What a run that goes on from a point needs of the epochs before it: how
  // many there were, and the epoch of the last cursor save with its flag.
  // Their other flags and dependencies only decide about bytes before that
  // point.
  struct Front {
    std::uint32_t count = 0;
    std::uint32_t saved = 0;
    bool saved_needed = false;
    std::uint64_t stamp = 1;
  };
  Front front() const {
    return {static_cast<std::uint32_t>(needed_.size()), saved, needed(saved), stamp_};
  }
  // Epochs as a run left them at `front`, without the current epoch.
  void resume(const Front& front);

  // Appends a new epoch and makes it the current one. Inline: a full-screen
  // program starts one at every cursor position it sets.
  void start() {
    needed_.push_back(0);
    seen_.push_back(0);
    current = static_cast<std::uint32_t>(needed_.size());
  }
  void mark(std::uint32_t epoch) {
    if (epoch != 0) needed_[epoch - 1] = 1;
  }
  bool needed(std::uint32_t epoch) const { return epoch != 0 && needed_[epoch - 1] != 0; }
  // Records that `older` is needed whenever `newer` is (or `newer` is 0).
  void depend(std::uint32_t newer, std::uint32_t older);
  // `depend(current, older)` once per operation for each distinct `older`:
  // call `begin_operation` first.
  void begin_operation() { ++stamp_; }
  void depend_once(std::uint32_t older);
  // Walks the dependencies from the last to the first.
  void resolve();
  // Bytes a copy of the epochs holds, about.
  std::size_t footprint() const { return needed_.size() * 9 + dependencies_.size() * 8; }

  std::uint32_t current = 0;
  std::uint32_t saved = 0;  // the epoch of the last cursor save

 private:
  std::vector<std::uint8_t> needed_;
  std::vector<std::uint64_t> seen_;  // per epoch: the operation stamp that last depended on it
  std::uint64_t stamp_ = 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dependencies_;
};

struct Region {
  unsigned top = 0;
  unsigned bottom = 0;  // inclusive
};

class Screen {
 public:
  // A fresh screen: cursor unknown, whole-screen region, nothing written.
  Screen(unsigned cols, unsigned rows, Epochs& epochs);

  unsigned cols() const { return cols_; }
  unsigned rows() const { return rows_; }
  // Bytes a copy of the screen holds, about.
  std::size_t footprint() const { return owner_.size() * 5 + rows_ * 15; }
  // Points a copy at the epochs of the model that holds it.
  void bind(Epochs& epochs) { epochs_ = &epochs; }
  // Back to the state of a fresh screen of the same size, its memory kept.
  void clear();

  // Cursor: column 0..cols (cols: a wrap is pending), row 0..rows - 1.
  std::optional<unsigned> col;
  std::optional<unsigned> row;
  std::optional<Region> region;
  bool tabs_default = true;
  bool uncertain = false;
  bool scrolled = false;  // a line left the top since the last cursor save

  // Everything is forgotten: every owner is marked needed and cleared, every
  // cell becomes loose; the cursor becomes unknown unless `keep_cursor`.
  void poison(bool keep_cursor = false);
  // Marks needed every epoch that owns a cell or a row.
  void mark_owners();
  // After a size change: every cell loose, nothing owned.
  void loosen_all();

  // Places one character at the cursor, which must be known, wrapping first
  // when a wrap is pending. False when it cannot be followed.
  bool place(bool autowrap);
  // Places `count` characters as that many `place` calls would, stopping
  // at the first one that cannot be followed (false). Inline: a full-screen
  // program's text comes in short runs, and most of them fit on their row.
  bool place_span(std::size_t count, bool autowrap) {
    // Neither the cell before the run nor any after its first up to the one
    // after its last is loose: the run only sets its owners.
    if (const unsigned c = *col; c < cols_ && count <= cols_ - c) {
      const std::size_t base = at(0, *row);
      if ((c == 0 || loose_[base + c - 1] == 0) &&
          !any_loose(base + c + 1, base + std::min<std::size_t>(c + count + 1, cols_))) {
        cells(*row);
        dirty(*row);
        loose_[base + c] = 0;
        fill_owners(owner_.data() + base + c, count, epochs_->current);
        col = static_cast<unsigned>(c + count);
        return true;
      }
    }
    return place_span_rows(count, autowrap);
  }
  // A line feed; false when the row or region is unknown.
  bool line_feed(bool sets_row_owner);
  // ED (`whole_display`) or EL with parameter `p`; false when it cannot be
  // followed.
  bool erase(bool whole_display, std::uint32_t p);
  // ECH: writes `count` cells from the cursor, which must be known.
  void erase_chars(std::uint64_t count);
  // ICH / DCH by `count` cells at the cursor, which must be known.
  void shift_chars(bool insert, std::uint64_t count);
  // Scrolls rows top..bottom by `lines` (at most their number).
  void scroll(unsigned top, unsigned bottom, std::uint64_t lines, bool up);
  // SU / SD: scrolls the region; false when the region is unknown.
  bool scroll_lines(std::uint64_t lines, bool up);
  // One line up on the region's bottom row, noting lines that leave the top.
  void scroll_up_at_bottom();
  void tab(bool forward, std::uint64_t count);
  void fill_all();
  void fill_row(unsigned r);
  void set_row_owner(unsigned r);
  // Clears a pending wrap.
  void clamp_col() {
    if (col && *col >= cols_) col = cols_ - 1;
  }

 private:
  std::size_t at(unsigned c, unsigned r) const { return std::size_t{r} * cols_ + c; }
  // Makes row `r` hold its owners cell by cell, before one of them is read
  // or written alone.
  void cells(unsigned r) {
    if (whole_[r] == 0) return;
    whole_[r] = 0;
    fill_owners(owner_.data() + at(0, r), cols_, whole_owner_[r]);
  }
  // Every cell of row `r` owned by `epoch`.
  void own_whole(unsigned r, std::uint32_t epoch) {
    whole_[r] = 1;
    whole_owner_[r] = epoch;
  }
  // Marks needed every epoch that owns a cell of row `r`.
  void mark_row(unsigned r);
  // `place_span` row by row, for runs that wrap or meet loose cells.
  bool place_span_rows(std::size_t count, bool autowrap);
  void dirty(unsigned r) {
    if (dirty_[r] != 0) return;
    dirty_[r] = 1;
    dirty_rows_.push_back(r);
  }
  void write(unsigned c, unsigned r);
  void touch(long c, unsigned r);
  void write_span(unsigned r, unsigned first, unsigned last);
  // Whether a cell of [from, to) (indices into the cells) is loose. Runs are
  // short: the flags are read eight at a time inline rather than through a
  // library call.
  bool any_loose(std::size_t from, std::size_t to) const {
    std::uint64_t any = 0;
    for (; from + 8 <= to; from += 8) {
      std::uint64_t flags;
      std::memcpy(&flags, loose_.data() + from, sizeof flags);
      any |= flags;
    }
    // The last few in one read of the eight from `from` when they lie inside
    // the cells, the flags past `to` masked off.
    if (from < to && from + 8 <= loose_.size()) {
      std::uint64_t flags;
      std::memcpy(&flags, loose_.data() + from, sizeof flags);
      return (any | (flags & low_bytes(to - from))) != 0;
    }
    for (; from < to; ++from) any |= loose_[from];
    return any != 0;
  }
  // The mask of the first `n` (1..7) bytes of a word as it is read from
  // memory.
  static std::uint64_t low_bytes(std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
      return (std::uint64_t{1} << (8 * n)) - 1;
    } else {
      return ~(~std::uint64_t{0} >> (8 * n));
    }
  }

  // Sets `n` owners to `epoch`, four at a time: runs of text are a few cells,
  // too few for a library call to pay.
  static void fill_owners(std::uint32_t* owners, std::size_t n, std::uint32_t epoch) {
    const std::uint64_t two = epoch * std::uint64_t{0x100000001};
    for (; n >= 4; n -= 4, owners += 4) {
      std::memcpy(owners, &two, sizeof two);
      std::memcpy(owners + 2, &two, sizeof two);
    }
    for (; n != 0; --n) *owners++ = epoch;
  }
  // A pending wrap resolved as a placed character resolves it.
  bool wrap(bool autowrap);
  // Makes row `to` the moved copy of row `from` (read before any write).
  void move_row(unsigned from, unsigned to);
  void move_cell(std::size_t from, std::size_t to);
  void mark_cell(std::size_t i) { epochs_->mark(owner_[i]); }

  unsigned cols_;
  unsigned rows_;
  Epochs* epochs_;
  std::vector<std::uint32_t> owner_;  // a row's are stale while it is whole
  std::vector<std::uint8_t> loose_;
  // Per row: whether one owner holds every cell, and which.
  std::vector<std::uint8_t> whole_;
  std::vector<std::uint32_t> whole_owner_;
  std::vector<std::uint32_t> row_owner_;
  // Rows changed since the last poisoning; the others hold no owner and only
  // loose cells, so poisoning (frequent on text the model cannot place) only
  // visits these.
  std::vector<std::uint8_t> dirty_;
  std::vector<unsigned> dirty_rows_;
};

}  // namespace replay_compact
