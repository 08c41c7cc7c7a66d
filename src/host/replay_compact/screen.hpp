// The alternate screen as the compaction model sees it: for every cell, the
// drawing epoch that last wrote it, and the epochs themselves with the
// "needed" flags and the dependencies the final passes resolve.
//
// An epoch is a stretch of drawing that begins where the cursor is put at a
// known place (cursor position, scroll region, cursor restore, ...). An epoch
// that owns no cell and no row when the text ends no longer shows.
#pragma once

#include <cstdint>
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

  // Appends a new epoch and makes it the current one.
  void start();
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
  std::size_t footprint() const { return owner_.size() * 5 + rows_ * 10; }
  // Points a copy at the epochs of the model that holds it.
  void bind(Epochs& epochs) { epochs_ = &epochs; }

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
  // at the first one that cannot be followed (false).
  bool place_span(std::size_t count, bool autowrap);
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
  void dirty(unsigned r);
  void write(unsigned c, unsigned r);
  void touch(long c, unsigned r);
  void write_span(unsigned r, unsigned first, unsigned last);
  // Whether a cell of [from, to) (indices into the cells) is loose.
  bool any_loose(std::size_t from, std::size_t to) const;
  // A pending wrap resolved as a placed character resolves it.
  bool wrap(bool autowrap);
  // Makes row `to` the moved copy of row `from` (read before any write).
  void move_row(unsigned from, unsigned to);
  void move_cell(std::size_t from, std::size_t to);
  void mark_cell(std::size_t i) { epochs_->mark(owner_[i]); }

  unsigned cols_;
  unsigned rows_;
  Epochs* epochs_;
  std::vector<std::uint32_t> owner_;
  std::vector<std::uint8_t> loose_;
  std::vector<std::uint32_t> row_owner_;
  // Rows changed since the last poisoning; the others hold no owner and only
  // loose cells, so poisoning (frequent on text the model cannot place) only
  // visits these.
  std::vector<std::uint8_t> dirty_;
  std::vector<unsigned> dirty_rows_;
};

}  // namespace replay_compact
