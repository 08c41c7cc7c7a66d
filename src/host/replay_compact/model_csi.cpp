// Control sequences applied to the screen model: the cursor and editing
// functions, scroll regions, modes and the alternate-screen switches.
#include <algorithm>
#include <array>
#include <string_view>

#include "host/replay_compact/classify.hpp"
#include "host/replay_compact/finals.hpp"
#include "host/replay_compact/model.hpp"

namespace replay_compact {

using finals::is_alt_screen_mode;
using finals::is_screen_final;

// Prefix and intermediate pick the branch, then the final byte picks the function. A path that
// returns without setting `op.kind` leaves the op as the caller prepared it, so sequences the
// model has no use for fall through untouched.
void Model::apply_csi(const tokens::Token& token, bool after_text, Op& op) {
  const char f = token.final;
  const char prefix = token.prefix;
  const char inter = token.intermediate;

  if (prefix == 0 && inter == 0) {
    tokens::Params p;
    // Parameters that do not parse leave no reliable state to go on from, so the model gives up
    // instead of skipping the sequence.
    if (!tokens::simple_params(token.params, p)) {
      give_up();
      op.kind = OpClass::unmodelled;
      return;
    }
    switch (f) {
      case 'g':  // TBC
        if (screen_) {
          // Parameter 0 clears the stop under the cursor, so later tabs depend on where this epoch
          // left the cursor and the epoch has to stay. Parameter 3 clears stops regardless of
          // position and only ends the default layout.
          if (p[0] == 0) epochs_.mark(epochs_.current);
          if (p[0] == 0 || p[0] == 3) screen_->tabs_default = false;
        }
        return;
      case 'h':
      case 'l':
        for (std::size_t i = 0; i < p.count; ++i) {
          if (p[i] == 4) insert_ = f == 'h';
          if (p[i] == 20) newline_ = f == 'h';
        }
        return;
      case 'r':
        scroll_region(p);
        return;
      case 's':
        save_cursor();
        // The saved state includes the attributes, so an SGR before the save must not be dropped
        // just because one after it overrides it.
        op.kind = OpClass::barrier;
        return;
      case 'u':
        restore_cursor();
        op.kind = OpClass::barrier;
        return;
      default:
        break;
    }
    if (!is_screen_final(f)) return;
    op.kind = OpClass::drawing;
    op.is_repeat = f == 'b';
    if (!screen_) return;
    if (origin_) {
      origin_cursor_op(f, p);
    } else {
      cursor_op(f, p, after_text);
    }
    return;
  }

  if (prefix == '?' && inter == 0 && (f == 'h' || f == 'l')) {
    private_modes(token, op);
    return;
  }
  // The terminal answers with the mode's value at this point, so earlier mode changes may not be
  // dropped in favour of later ones.
  if (f == 'p' && inter == '$' && (prefix == 0 || prefix == '?')) {  // mode requests
    op.kind = OpClass::barrier;
    return;
  }
  if (prefix == '>' && inter == 0 && f == 'm') {  // modifyOtherKeys
    tokens::Params p;
    // Only resource 4 with at most one value counts as an input mode; other forms leave the op as
    // it was.
    if (tokens::simple_params(token.params, p) && p.count <= 2 && p[0] == 4) {
      op.kind = OpClass::input_modes;
      op.touched = classify::modify_other_keys;
      op.complete = true;
    }
    return;
  }
  bool poisons_in_place = (prefix == '?' && inter == 0 && (f == 'J' || f == 'K')) ||
                          (prefix == 0 && inter == ' ' && (f == '@' || f == 'A')) ||
                          (prefix == 0 && inter == '\'' && (f == '}' || f == '~'));
  // The effect of these on the cells is not worked out, so the screen is poisoned instead.
  if (poisons_in_place) {  // selective erase, SL, SR, DECIC, DECDC
    op.kind = OpClass::drawing;
    if (screen_) screen_->poison(true);
    return;
  }
  if (prefix == 0 && inter == '!' && f == 'p') {
    soft_reset();
    op.kind = OpClass::barrier;
    return;
  }
  if (prefix == 0 && inter == '"' && f == 'q') {  // DECSCA
    op.kind = OpClass::barrier;
  }
}

// One sequence may list several modes. They are applied left to right, but the op gets a single
// class, so that is decided only after the loop.
void Model::private_modes(const tokens::Token& token, Op& op) {
  tokens::Params params;
  if (!tokens::simple_params(token.params, params)) {
    give_up();
    op.kind = OpClass::unmodelled;
    return;
  }
  const bool set = token.final == 'h';
  bool switches_screen = false;
  bool complete = true;
  std::uint16_t bits = 0;
  for (std::size_t i = 0; i < params.count; ++i) {
    std::uint32_t mode = params[i];
    std::uint16_t group = classify::mode_group(mode);
    bits |= group;
    // A mode without a group may sit beside one that has a group. The op then still reports the
    // groups touched but is not complete.
    if (group == 0) complete = false;
    switch (mode) {
      case 6:
        origin_ = set;
        // Changing origin mode homes the cursor, so what follows does not build on the earlier
        // position and can begin a new epoch.
        start_epoch();
        if (screen_) {
          screen_->col = 0;
          if (!set) {
            screen_->row = 0;
          } else if (screen_->region) {
            screen_->row = screen_->region->top;
          } else {
            screen_->row.reset();
          }
        }
        break;
      case 7:
        autowrap_ = set;
        break;
      case 45:
        reverse_wrap_ = set;
        break;
      default:
        if (!is_alt_screen_mode(mode)) break;
        switches_screen = true;
        if (!alt_screen(mode, set)) {
          // Returning here skips the remaining modes and keeps the classification below from
          // overwriting `unmodelled`.
          op.kind = OpClass::unmodelled;
          return;
        }
        break;
    }
  }
  // A screen switch outranks any input modes in the same sequence: the op becomes a barrier
  // whatever `bits` holds.
  if (switches_screen) {
    op.kind = OpClass::barrier;
  } else if (bits != 0) {
    op.kind = OpClass::input_modes;
    op.touched = bits;
    op.complete = complete;
  }
}

// Modes 47, 1047, 1049 and 1048. False when the model gave up.
bool Model::alt_screen(std::uint32_t mode, bool set) {
  if (mode == 1048) {
    set ? save_cursor() : restore_cursor();
    return true;
  }
  if (set) {
    // With the alternate screen already up, entering again creates no screen and starts no epoch;
    // 1049 merely saves the cursor anew.
    if (screen_) {
      if (mode == 1049) save_cursor();
      return true;
    }
    // Saved before the screen is created, while the main screen is still the one in use.
    if (mode == 1049) save_cursor();
    if (!create_screen()) return false;
    // Entered by the restored-modes prefix of a partial replay: the screen
    // already holds output the model never saw.
    if (in_prefix_ && !full_) {
      screen_->region.reset();
      screen_->tabs_default = false;
      screen_->uncertain = true;
    }
    epochs_.start();
    return true;
  }
  if (mode == 1049) {
    if (screen_) {
      leave_screen();
      epochs_.current = 0;
      // The saved position belonged to the screen just left. The restore below comes after
      // leaving, and also runs when no screen was up.
      saved_.valid = false;
    }
    restore_cursor();
    return true;
  }
  if (screen_) {
    // 47 and 1047 leave the alternate screen's content to be shown again.
    epochs_.mark(epochs_.current);
    leave_screen();
    // Cleared only after the mark above, which needs the number of the epoch being left.
    epochs_.current = 0;
    saved_.valid = false;
  }
  return true;
}

// Rows arrive 1-based, and a missing or too large bottom means the last row. With 24 rows, `5;10`
// gives the region 4 to 9 and `5;99` gives 4 to 23. `10;10` is ignored entirely: no epoch, no
// cursor move.
void Model::scroll_region(const tokens::Params& p) {
  std::uint32_t top = std::max<std::uint32_t>(p[0], 1);
  std::uint32_t bottom = p[1] >= 1 && p[1] < rows_ ? p[1] : rows_;
  if (top >= bottom) return;
  start_epoch();
  if (!screen_) return;
  screen_->region = Region{top - 1, bottom - 1};
  screen_->col = 0;
  screen_->row = origin_ ? top - 1 : 0;
}

// In origin mode positions are relative to a region the model may not know
// exactly, so moves only lose the cursor and edits poison.
void Model::origin_cursor_op(char f, const tokens::Params& p) {
  // Needs a screen; `apply_csi` returns before the call when there is none.
  Screen& s = *screen_;
  switch (f) {
    case 'H':
    case 'f':
      start_epoch();
      [[fallthrough]];
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'I':
    case '`':
    case 'a':
    case 'd':
    case 'e':
      s.col.reset();
      s.row.reset();
      return;
    case 'S':
    case 'T':
      if (!s.scroll_lines(std::max<std::uint32_t>(p[0], 1), f == 'S')) s.poison();
      return;
    case 'J':
      // Erasing everything does not depend on the cursor, while the other forms do and the
      // position may be unknown here.
      if (p[0] == 2) {
        s.fill_all();
        s.row.reset();
        return;
      }
      s.poison();
      return;
    default:
      s.poison();
      return;
  }
}

void Model::cursor_op(char f, const tokens::Params& p, bool after_text) {
  Screen& s = *screen_;
  // Zero counts as one. The 64-bit type keeps sums such as `*s.col + count` from wrapping before
  // they are clamped: on 80 columns, column 10 plus 4294967295 ends at 79.
  const std::uint64_t count = std::max<std::uint32_t>(p[0], 1);
  const unsigned last_col = s.cols() - 1;
  const unsigned last_row = s.rows() - 1;
  auto to_col = [&](std::uint64_t c) {
    return static_cast<unsigned>(std::min<std::uint64_t>(c, last_col));
  };
  auto to_row = [&](std::uint64_t r) {
    return static_cast<unsigned>(std::min<std::uint64_t>(r, last_row));
  };
  // Tabs and repeats are handled before `clamp_col`, so they still see a pending wrap.
  if (f == 'I' || f == 'Z') {
    s.tab(f == 'I', count);
    return;
  }
  if (f == 'b') {
    repeat(count, after_text);
    return;
  }
  // Column values here are clamped to the screen, which also ends a pending wrap.
  s.clamp_col();
  switch (f) {
    case '@':
    case 'P':
    case 'X':
      if (!s.col || !s.row) {
        s.poison();
      } else if (f == 'X') {
        s.erase_chars(count);
      } else {
        s.shift_chars(f == '@', count);
      }
      return;
    case 'A':
    case 'F':
    case 'B':
    case 'E': {
      const bool up = f == 'A' || f == 'F';
      if (f == 'E' || f == 'F') s.col = 0;
      // Vertical moves stop at the region's margins, so without a known region the resulting row
      // is unknown too.
      if (!s.row || !s.region) {
        s.row.reset();
        return;
      }
      const std::uint64_t r = *s.row;
      if (up) {
        // A cursor above the region is stopped only by the screen edge. With the region 4 to 9, up
        // 5 from row 6 ends at 4, but from row 2 at 0.
        std::uint64_t by = r >= s.region->top ? std::min<std::uint64_t>(count, r - s.region->top)
                                              : std::min<std::uint64_t>(count, r);
        s.row = static_cast<unsigned>(r - by);
      } else {
        std::uint64_t by =
            r <= s.region->bottom ? std::min<std::uint64_t>(count, s.region->bottom - r) : count;
        s.row = to_row(r + by);
      }
      return;
    }
    case 'C':
    case 'a':
      if (s.col) s.col = to_col(*s.col + count);
      return;
    case 'D':
      if (s.col) s.col = static_cast<unsigned>(*s.col - std::min<std::uint64_t>(count, *s.col));
      return;
    case 'e':
      // Unlike `B`, this is limited by the last row alone, so it needs no known region.
      if (s.row) s.row = to_row(*s.row + count);
      return;
    case 'G':
    case '`':
      // An absolute column makes a lost column known again, but the row may still come from
      // earlier output, so no epoch starts here.
      s.col = to_col(count - 1);
      return;
    case 'd':
      s.row = to_row(count - 1);
      return;
    case 'H':
    case 'f':
      // Both coordinates are set absolutely, so the drawing that follows does not depend on where
      // the cursor was.
      start_epoch();
      s.row = to_row(std::max<std::uint32_t>(p[0], 1) - 1);
      s.col = to_col(std::max<std::uint32_t>(p[1], 1) - 1);
      return;
    case 'J':
    case 'K':
      if (!s.erase(f == 'J', p[0])) s.poison();
      return;
    case 'L':
    case 'M':
      if (!s.row || !s.region) {
        s.poison();
      } else if (*s.row >= s.region->top && *s.row <= s.region->bottom) {
        // The count is capped at the rows from the cursor to the region's bottom: with the bottom
        // at 9 and the cursor on row 7, a count of 5 becomes 3. Outside the region neither the
        // cells nor the column change.
        s.scroll(*s.row, s.region->bottom,
                 std::min<std::uint64_t>(s.region->bottom - *s.row + 1, count), f == 'M');
        s.col = 0;
      }
      return;
    case 'S':
    case 'T':
      if (!s.scroll_lines(count, f == 'S')) s.poison();
      return;
    default:
      // Screen finals without a case above may change cells in ways not followed here, so the
      // content is given up as unknown.
      s.poison();
      return;
  }
}

}  // namespace replay_compact
