#include "host/replay_compact/screen.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace replay_compact {

void Epochs::resume(const Front& front) {
  needed_.assign(front.count, 0);
  seen_.assign(front.count, 0);
  stamp_ = front.stamp;
  dependencies_.clear();
  current = 0;
  saved = front.saved;
  if (front.saved_needed) mark(saved);
}

void Epochs::depend(std::uint32_t newer, std::uint32_t older) {
  if (older == 0 || older == newer) return;
  std::pair<std::uint32_t, std::uint32_t> pair{newer, older};
  if (!dependencies_.empty() && dependencies_.back() == pair) return;
  dependencies_.push_back(pair);
}

void Epochs::depend_once(std::uint32_t older) {
  if (older == 0 || older == current || seen_[older - 1] == stamp_) return;
  seen_[older - 1] = stamp_;
  depend(current, older);
}

void Epochs::resolve() {
  // A dependency's newer epoch is the current one when it is recorded, so a
  // walk from the last to the first sees every epoch's needs settled before
  // it passes them on.
  for (auto it = dependencies_.rbegin(); it != dependencies_.rend(); ++it) {
    if (it->first == 0 || needed(it->first)) mark(it->second);
  }
}

Screen::Screen(unsigned cols, unsigned rows, Epochs& epochs)
    : region(Region{0, rows - 1}),
      cols_(cols),
      rows_(rows),
      epochs_(&epochs),
      owner_(std::size_t{cols} * rows, 0),
      loose_(std::size_t{cols} * rows, 0),
      whole_(rows, 1),
      whole_owner_(rows, 0),
      row_owner_(rows, 0),
      dirty_(rows, 1),
      dirty_rows_(rows) {
  for (unsigned r = 0; r < rows; ++r) dirty_rows_[r] = r;
}

void Screen::clear() {
  col.reset();
  row.reset();
  region = Region{0, rows_ - 1};
  tabs_default = true;
  uncertain = false;
  scrolled = false;
  // Every row whole with no owner: the owners' cells are not read again.
  std::fill(loose_.begin(), loose_.end(), 0);
  std::fill(whole_.begin(), whole_.end(), 1);
  std::fill(whole_owner_.begin(), whole_owner_.end(), 0u);
  std::fill(row_owner_.begin(), row_owner_.end(), 0u);
  std::fill(dirty_.begin(), dirty_.end(), 1);
  dirty_rows_.resize(rows_);
  for (unsigned r = 0; r < rows_; ++r) dirty_rows_[r] = r;
}

void Screen::mark_row(unsigned r) {
  if (whole_[r] != 0) {
    epochs_->mark(whole_owner_[r]);
    return;
  }
  for (std::size_t i = at(0, r); i < at(0, r) + cols_; ++i) mark_cell(i);
}

void Screen::mark_owners() {
  for (unsigned r : dirty_rows_) {
    epochs_->mark(row_owner_[r]);
    mark_row(r);
  }
}

void Screen::poison(bool keep_cursor) {
  epochs_->mark(epochs_->current);
  mark_owners();
  for (unsigned r : dirty_rows_) {
    row_owner_[r] = 0;
    own_whole(r, 0);
    std::fill_n(loose_.begin() + static_cast<std::ptrdiff_t>(at(0, r)), cols_, 1);
    dirty_[r] = 0;
  }
  dirty_rows_.clear();
  if (!keep_cursor) {
    col.reset();
    row.reset();
  }
}

void Screen::loosen_all() {
  std::fill(whole_.begin(), whole_.end(), 1);
  std::fill(whole_owner_.begin(), whole_owner_.end(), 0u);
  std::fill(loose_.begin(), loose_.end(), 1);
  std::fill(row_owner_.begin(), row_owner_.end(), 0u);
  std::fill(dirty_.begin(), dirty_.end(), 0);
  dirty_rows_.clear();
}

void Screen::write(unsigned c, unsigned r) {
  cells(r);
  owner_[at(c, r)] = epochs_->current;
  loose_[at(c, r)] = 0;
  dirty(r);
}

// A loose cell next to a write may change with it (the other half of a wide
// character, say), so the writing epoch takes it over and keeps its former
// owner alive through a dependency.
void Screen::touch(long c, unsigned r) {
  if (c < 0 || c >= static_cast<long>(cols_)) return;
  std::size_t i = at(static_cast<unsigned>(c), r);
  if (loose_[i] == 0) return;
  cells(r);
  std::uint32_t before = owner_[i];
  owner_[i] = epochs_->current;
  dirty(r);
  epochs_->depend(epochs_->current, before);
}

void Screen::set_row_owner(unsigned r) {
  row_owner_[r] = epochs_->current;
  dirty(r);
}

void Screen::fill_row(unsigned r) {
  own_whole(r, epochs_->current);
  std::fill_n(loose_.begin() + static_cast<std::ptrdiff_t>(at(0, r)), cols_, 0);
  set_row_owner(r);
}

void Screen::fill_all() {
  for (unsigned r = 0; r < rows_; ++r) fill_row(r);
}

void Screen::write_span(unsigned r, unsigned first, unsigned last) {
  // The whole row: there is no cell beside it to take over.
  if (first == 0 && last + 1 == cols_) {
    own_whole(r, epochs_->current);
    std::fill_n(loose_.begin() + static_cast<std::ptrdiff_t>(at(0, r)), cols_, 0);
    dirty(r);
    return;
  }
  touch(static_cast<long>(first) - 1, r);
  bool last_was_loose = loose_[at(last, r)] != 0;
  for (unsigned c = first; c <= last; ++c) write(c, r);
  if (last_was_loose) touch(static_cast<long>(last) + 1, r);
}

void Screen::move_cell(std::size_t from, std::size_t to) {
  epochs_->depend_once(owner_[from]);
  loose_[to] = loose_[from];
  owner_[to] = epochs_->current;
}

// Scrolling moves whole rows many times over; runs of one owner (the usual
// case) cost one comparison per cell.
void Screen::move_row(unsigned from, unsigned to) {
  if (whole_[from] != 0) {
    epochs_->depend_once(whole_owner_[from]);
  } else {
    const auto source = owner_.begin() + static_cast<std::ptrdiff_t>(at(0, from));
    std::uint32_t previous = 0;
    for (auto it = source; it != source + cols_; ++it) {
      if (*it != previous) epochs_->depend_once(previous = *it);
    }
  }
  std::copy_n(loose_.begin() + static_cast<std::ptrdiff_t>(at(0, from)), cols_,
              loose_.begin() + static_cast<std::ptrdiff_t>(at(0, to)));
  own_whole(to, epochs_->current);
  epochs_->depend_once(row_owner_[from]);
  set_row_owner(to);
}

void Screen::scroll(unsigned top, unsigned bottom, std::uint64_t lines, bool up) {
  unsigned k = static_cast<unsigned>(std::min<std::uint64_t>(lines, bottom - top + 1));
  epochs_->begin_operation();
  if (up) {
    for (unsigned d = top; d + k <= bottom; ++d) move_row(d + k, d);
    for (unsigned d = bottom + 1 - k; d <= bottom; ++d) fill_row(d);
  } else {
    for (unsigned d = bottom; d >= top + k && d <= bottom; --d) {
      move_row(d - k, d);
      if (d == 0) break;
    }
    for (unsigned d = top; d < top + k; ++d) fill_row(d);
  }
}

bool Screen::scroll_lines(std::uint64_t lines, bool up) {
  if (!region) return false;
  scroll(region->top, region->bottom, lines, up);
  return true;
}

void Screen::scroll_up_at_bottom() {
  // A line leaving the top of a full-height region may stay in the viewer's
  // scroll-back, so what drew it must stay.
  if (region->top == 0) {
    epochs_->mark(epochs_->current);
    epochs_->mark(row_owner_[0]);
    mark_row(0);
    scrolled = true;
  }
  scroll(region->top, region->bottom, 1, true);
}

bool Screen::line_feed(bool sets_row_owner) {
  if (!row || !region) return false;
  if (*row == region->bottom) {
    scroll_up_at_bottom();
  } else {
    row = std::min(*row + 1, rows_ - 1);
    if (sets_row_owner) set_row_owner(*row);
  }
  clamp_col();
  return true;
}

bool Screen::wrap(bool autowrap) {
  if (!autowrap) {
    col = cols_ - 1;
    return true;
  }
  if (!region) return false;
  if (*row == region->bottom) {
    scroll_up_at_bottom();
  } else {
    row = std::min(*row + 1, rows_ - 1);
  }
  set_row_owner(*row);
  col = 0;
  return true;
}

bool Screen::place_span_rows(std::size_t count, bool autowrap) {
  while (count > 0) {
    if (*col >= cols_ && !wrap(autowrap)) return false;
    // The characters that fit on the row: each touches the cell before it
    // (written by the one before, except for the first), is written, and
    // touches the cell after it.
    const unsigned c = *col;
    const unsigned r = *row;
    const auto k = static_cast<unsigned>(std::min<std::size_t>(count, cols_ - c));
    const std::size_t base = at(0, r);
    cells(r);
    if (c > 0 && loose_[base + c - 1] != 0) touch(static_cast<long>(c) - 1, r);
    dirty(r);
    const std::uint32_t current = epochs_->current;
    // When no cell after the first up to the one after the last is loose
    // (the usual case on a screen drawn before), no write takes one over:
    // the run only sets its owners.
    if (!any_loose(base + c + 1, base + std::min(c + k + 1, cols_))) {
      loose_[base + c] = 0;
      fill_owners(owner_.data() + base + c, k, current);
      col = c + k;
      count -= k;
      continue;
    }
    for (unsigned i = c; i < c + k; ++i) {
      owner_[base + i] = current;
      loose_[base + i] = 0;
      if (i + 1 < cols_ && loose_[base + i + 1] != 0) {
        const std::uint32_t before = owner_[base + i + 1];
        owner_[base + i + 1] = current;
        epochs_->depend(current, before);
      }
    }
    col = c + k;
    count -= k;
  }
  return true;
}

bool Screen::place(bool autowrap) {
  if (*col >= cols_ && !wrap(autowrap)) return false;
  unsigned c = *col;
  touch(static_cast<long>(c) - 1, *row);
  write(c, *row);
  touch(static_cast<long>(c) + 1, *row);
  col = c + 1;
  return true;
}

bool Screen::erase(bool whole_display, std::uint32_t p) {
  if (whole_display && p == 2) {
    fill_all();
    return true;
  }
  if (whole_display && p == 3) {  // the scroll-back goes: not something to follow
    epochs_->mark(epochs_->current);
    return true;
  }
  if (p > 2) return true;
  if (!col || !row) return false;
  unsigned c = std::min(*col, cols_ - 1);
  unsigned r = *row;
  if (p == 0) {
    write_span(r, c, cols_ - 1);
    if (c == 0) set_row_owner(r);
    if (whole_display) {
      for (unsigned below = r + 1; below < rows_; ++below) fill_row(below);
    }
  } else if (p == 1) {
    write_span(r, 0, c);
    if (whole_display) {
      set_row_owner(r);
      if (c == cols_ - 1 && r + 1 < rows_) set_row_owner(r + 1);
      for (unsigned above = 0; above < r; ++above) fill_row(above);
    }
  } else {
    write_span(r, 0, cols_ - 1);
    set_row_owner(r);
  }
  return true;
}

void Screen::erase_chars(std::uint64_t count) {
  unsigned c = std::min(*col, cols_ - 1);
  auto last = static_cast<unsigned>(std::min<std::uint64_t>(c + count, cols_) - 1);
  write_span(*row, c, last);
}

void Screen::shift_chars(bool insert, std::uint64_t count) {
  unsigned c = std::min(*col, cols_ - 1);
  unsigned r = *row;
  auto n = static_cast<unsigned>(std::min<std::uint64_t>(count, cols_ - c));
  std::size_t base = at(0, r);
  cells(r);
  epochs_->begin_operation();
  // Cells that leave the row: on a screen whose content is not trusted they
  // may be parts of something wider that stays, so their epochs stay too.
  unsigned gone_from = insert ? cols_ - n : c;
  if (uncertain) {
    for (unsigned i = gone_from; i < gone_from + n; ++i) mark_cell(base + i);
  }
  if (insert) {
    for (unsigned i = cols_ - 1; i >= c + n && i < cols_; --i) {
      move_cell(base + i - n, base + i);
      if (i == 0) break;
    }
    for (unsigned i = c; i < c + n; ++i) write(i, r);
  } else {
    for (unsigned i = c; i + n < cols_; ++i) move_cell(base + i + n, base + i);
    for (unsigned i = cols_ - n; i < cols_; ++i) write(i, r);
  }
  dirty(r);
  touch(static_cast<long>(c) - 1, r);
  touch(c, r);
  touch(static_cast<long>(cols_) - 1, r);
}

void Screen::tab(bool forward, std::uint64_t count) {
  if (!col || *col >= cols_) return;
  if (!tabs_default) {
    col.reset();
    return;
  }
  unsigned c = *col;
  std::uint64_t times = std::min<std::uint64_t>(count, cols_);
  for (std::uint64_t t = 0; t < times; ++t) {
    if (forward) {
      c = (c / 8 + 1) * 8;
      if (c >= cols_ - 1) break;
    } else {
      if (c == 0) break;
      c = (c - 1) / 8 * 8;
    }
  }
  col = std::min(c, cols_ - 1);
}

}  // namespace replay_compact
