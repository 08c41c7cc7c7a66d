#include "host/replay_compact/model.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "host/replay_compact/classify.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace replay_compact {

using tokens::Kind;

// An op keeps the attribute groups in sixteen bits.
static_assert(classify::all_attributes <= 0xffff);

namespace {

// The number of ESC bytes, sixteen at a time where SSE2 is there, else eight
// at a time: a byte of x ^ ESC... is zero exactly where `text` holds an ESC,
// and the high bit of each byte of ((y & 0x7f..) + 0x7f..) | y is set
// exactly where y's byte is not zero.
std::size_t escapes(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte lane counts its matches (a match compares as -1) for at most
  // 255 blocks before the lanes are summed.
  const __m128i escs = _mm_set1_epi8(0x1b);
  while (i + 16 <= text.size()) {
    __m128i lanes = _mm_setzero_si128();
    for (int block = 0; block < 255 && i + 16 <= text.size(); ++block, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, escs));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t y = word ^ (ones * 0x1b);
    const std::uint64_t nonzero = ((y & low7) + low7) | y;
    count += static_cast<std::size_t>((((~nonzero >> 7) & ones) * ones) >> 56);
  }
  for (; i < text.size(); ++i) count += text[i] == 0x1b;
  return count;
}

// Where a stretch from `pos` that the model, with no screen, reads without
// changing anything ends: printable ASCII and the format effectors (BEL to
// CR), up to and including the last effector before `limit` or the first
// other byte. `pos` when there is no such effector. Ending on an effector
// ends the stretch on a token of its own, where a run token by token would
// have ended one too.
std::size_t inert_end(std::string_view text, std::size_t pos, std::size_t limit) {
  const std::size_t stop = std::min(limit, text.size());
  std::size_t end = pos;
  for (std::size_t i = pos; i < stop; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) continue;
    if (byte < 0x07 || byte > 0x0d) break;
    end = i + 1;
  }
  return end;
}

}  // namespace

Model::Model(std::span<const GridAt> grids, std::uint64_t prefix_len, const Options& options)
    : grids_(grids) {
  prefix_len_ = prefix_len;
  insert_at_start_ = options.insert_mode;
  insert_ = options.insert_mode;
  full_ = options.full;
  if (!grids.empty()) {
    cols_ = std::max<unsigned>(1, grids.front().cols);
    rows_ = std::max<unsigned>(1, grids.front().rows);
  }
  g_.fill(options.charset);
  gl_known_ = options.charset.has_value();
  active_ = options.charset;
  saved_main_ = options.charset;
  saved_alt_ = options.charset;
}

void Model::resume(const Front& front) {
  static_cast<ModelState&>(*this) = front.state;
  epochs_.resume(front.epochs);
  leave_screen();
  next_grid_ = 1;
  while (next_grid_ < grids_.size() && grids_[next_grid_].pos < front.end) ++next_grid_;
}

void Model::resume(const Checkpoint& checkpoint, std::vector<Op> ops) {
  static_cast<ModelState&>(*this) = checkpoint.state;
  epochs_ = checkpoint.epochs;
  screen_ = checkpoint.screen;
  if (screen_) screen_->bind(epochs_);
  next_grid_ = 1;
  while (next_grid_ < grids_.size() && grids_[next_grid_].pos < checkpoint.end) ++next_grid_;
  ops_ = std::move(ops);
  ops_.resize(checkpoint.ops);
  end_ = checkpoint.end;
}

[[gnu::always_inline]] inline void Model::join_op() {
  // An op that never goes and is not text, after one of the same class that
  // is not text either, decides nothing the one before does not: one op
  // covers both. A compacted list is mostly such ops (the character-set and
  // mode sequences between drawing that went), and the list of ops is kept
  // from one compaction to the next. Most ops draw or set attributes: the
  // last op's class is looked at first.
  constexpr unsigned joining = 1u << static_cast<unsigned>(OpClass::neutral) |
                               1u << static_cast<unsigned>(OpClass::unmodelled) |
                               1u << static_cast<unsigned>(OpClass::barrier);
  const Op& last = ops_.back();
  if ((joining >> static_cast<unsigned>(last.kind) & 1u) == 0 || last.is_text || last.is_repeat) {
    return;
  }
  const std::size_t n = ops_.size();
  if (n < 2) return;
  const Op& before = ops_[n - 2];
  if (before.kind != last.kind || before.is_text || before.is_repeat) return;
  ops_.pop_back();
}

void Model::run(std::string_view text, std::size_t from) {
  text_ = text;
  // About one op per sequence and one per text run or control after it:
  // sized once, the list is not copied over and over as it grows. A list
  // taken over from an earlier run grows by doubling, so going on from
  // run to run does not copy it each time.
  const std::size_t wanted =
      ops_.size() + 2 * escapes(text.substr(std::min(from, text.size()))) + 16;
  if (wanted > ops_.capacity())
    ops_.reserve(std::max(wanted, ops_.empty() ? 0 : 2 * ops_.capacity()));
  if (note_checkpoints_) next_checkpoint_ = from + checkpoint_spacing_;
  std::size_t pos = from;
  while (pos < text.size()) {
    if (in_prefix_ && pos >= prefix_len_) in_prefix_ = false;
    const bool grids_ahead = next_grid_ < grids_.size();
    const std::size_t limit = grids_ahead ? text_limit(pos) : text.size() + 4;
    // Outside a screen, text and line ends change nothing the model holds
    // and leave ops that never go, next to none that go: a stretch of them
    // is one op. A flood of plain lines is read at the speed of a scan.
    if (!screen_ && !given_up_) {
      const std::size_t skipped = inert_end(text, pos, limit);
      if (skipped > pos) {
        if (grids_ahead && grids_[next_grid_].pos < skipped) apply_grids(skipped);
        text_placed_ = false;
        Op& op = ops_.emplace_back();
        op.start = pos;
        op.kind = OpClass::unmodelled;
        end_ = skipped;
        join_op();
        if (note_checkpoints_ && skipped >= next_checkpoint_) {
          tokens::Token effector;
          effector.kind = Kind::control;
          effector.start = skipped - 1;
          effector.end = skipped;
          note_checkpoint(effector);
        }
        pos = skipped;
        continue;
      }
    }
    tokens::Token token = tokens::next(text, pos, limit);
    if (grids_ahead && grids_[next_grid_].pos < token.end) apply_grids(token.end);
    bool after_text = text_placed_;
    text_placed_ = false;
    bool had_screen = screen_.has_value();

    Op& op = ops_.emplace_back();
    op.start = token.start;
    end_ = token.end;
    if (given_up_) {
      op.kind = OpClass::unmodelled;
    } else {
      apply(token, after_text, op);
    }
    if (op.kind == OpClass::drawing) {
      op.value = epochs_.current;
      if (screen_ && screen_->uncertain) epochs_.mark(epochs_.current);
    }
    if (!had_screen || !screen_ || in_prefix_ || given_up_) op.kind = OpClass::unmodelled;
    join_op();
    if (given_up_ || token.kind == Kind::incomplete) break;
    if (note_fronts_) {
      // A text run that ends within a character of a grid change and
      // before a byte that would have continued it was cut by that change;
      // a run over the same bytes whose list lacks the entry (a stretch of
      // the same size joined to the one before) reads it differently.
      if (token.kind == Kind::text && (token.end >= limit || limit - token.end < 4) &&
          token.end < text.size() && tokens::continues_text(text, token.end)) {
        cut_by_grid_ = true;
        // Nor is any checkpoint noted from here on: no need to ask again.
        next_checkpoint_ = std::numeric_limits<std::uint64_t>::max();
      }
      if (had_screen && !screen_) note_front(token);
    }
    if (note_checkpoints_ && token.end >= next_checkpoint_) note_checkpoint(token);
    pos = token.end;
  }
  if (screen_) screen_->mark_owners();
}

void Model::note_front(const tokens::Token& token) {
  // Called only where a screen was just left: often enough to follow a program
  // that comes and goes, rarely enough to keep the list short.
  if (cut_by_grid_ || epochs_.current != 0) return;
  if (epochs_.saved != 0 && !epochs_.needed(epochs_.saved)) return;
  if (fronts_.size() == max_fronts) {
    for (std::size_t i = 1; i < fronts_.size(); i += 2) fronts_[i / 2] = fronts_[i];
    fronts_.resize(fronts_.size() / 2);
  }
  fronts_.push_back(
      {ops_.size(), token.end, static_cast<const ModelState&>(*this), epochs_.front()});
}

void Model::note_checkpoint(const tokens::Token& token) {
  // Only after a token whose end its own bytes decide (a text run or a
  // string ends at whatever byte comes next, which another text may not
  // have), and while no text run was cut short by a grid change.
  if (cut_by_grid_) return;
  if (token.kind != Kind::control && token.kind != Kind::csi && token.kind != Kind::escape) return;
  if (checkpoints_.size() == max_checkpoints) {
    for (std::size_t i = 1; i < checkpoints_.size(); i += 2) {
      checkpoints_[i / 2] = std::move(checkpoints_[i]);
    }
    checkpoints_.resize(checkpoints_.size() / 2);
    checkpoint_spacing_ *= 2;
  }
  checkpoints_.push_back(
      {ops_.size(), token.end, static_cast<const ModelState&>(*this), epochs_, screen_});
  // The next one after a quarter as many bytes as this one copied: the model
  // spends a hundred times longer on a byte it reads than a copy does.
  const std::uint64_t copied = epochs_.footprint() + (screen_ ? screen_->footprint() : 0);
  next_checkpoint_ = token.end + std::max<std::uint64_t>(copied / 4, checkpoint_spacing_);
}

std::size_t Model::text_limit(std::size_t pos) const {
  for (std::size_t i = next_grid_; i < grids_.size(); ++i) {
    if (grids_[i].pos > pos) return static_cast<std::size_t>(grids_[i].pos);
  }
  return std::numeric_limits<std::size_t>::max();
}

void Model::apply_grids(std::size_t token_end) {
  while (next_grid_ < grids_.size() && grids_[next_grid_].pos < token_end) {
    const GridAt& grid = grids_[next_grid_++];
    unsigned cols = std::max<unsigned>(1, grid.cols);
    unsigned rows = std::max<unsigned>(1, grid.rows);
    if (cols == cols_ && rows == rows_) continue;
    bool narrower = cols < cols_;
    cols_ = cols;
    rows_ = rows;
    saved_.valid = false;
    if (!screen_ || given_up_) continue;
    // The viewer reflows or crops the old content in its own way: everything
    // shown so far stays, and the new screen's cells are all loose.
    screen_->poison();
    bool uncertain = screen_->uncertain || narrower;
    leave_screen();
    if (!create_screen()) return;
    screen_->loosen_all();
    screen_->tabs_default = false;
    screen_->uncertain = uncertain;
    screen_->col.reset();
    screen_->row.reset();
  }
}

bool Model::create_screen() {
  if (std::size_t{cols_} * rows_ > max_cells) {
    give_up();
    return false;
  }
  if (spare_ && spare_->cols() == cols_ && spare_->rows() == rows_) {
    screen_ = std::move(spare_);
    spare_.reset();
    screen_->clear();
    return true;
  }
  screen_.emplace(cols_, rows_, epochs_);
  return true;
}

void Model::leave_screen() {
  if (!screen_) return;
  spare_ = std::move(screen_);
  screen_.reset();
}

void Model::give_up() {
  if (screen_) screen_->poison();
  given_up_ = true;
}

[[gnu::always_inline]] inline void Model::apply(const tokens::Token& token, bool after_text,
                                                Op& op) {
  switch (token.kind) {
    case Kind::text:
      apply_text(token, op);
      return;
    case Kind::control:
      apply_control(static_cast<unsigned char>(token.final), op);
      return;
    case Kind::csi:
      // SGR, most of the sequences a full-screen program writes, is
      // classified here rather than through the general path.
      if (token.final == 'm' && token.prefix == 0 && token.intermediate == 0) {
        const classify::Attributes groups = classify::sgr(token.params);
        op.kind = OpClass::attributes;
        op.value = groups.sets;
        op.touched = static_cast<std::uint16_t>(groups.touches);
        return;
      }
      apply_csi(token, after_text, op);
      return;
    case Kind::escape:
      apply_escape(token, op);
      return;
    case Kind::osc:
    case Kind::string:
      return;
    case Kind::ignored:
    case Kind::malformed:
      give_up();
      op.kind = OpClass::unmodelled;
      return;
    case Kind::incomplete:
      op.kind = OpClass::unmodelled;
      return;
  }
}

bool Model::can_place(char32_t code) const {
  // ASCII bytes are redrawn by a non-ASCII set; other characters are not.
  return tokens::is_single_cell(code) && (code >= 0x80 || active_ == true) && !insert_ &&
         screen_->col && screen_->row;
}

void Model::apply_text(const tokens::Token& token, Op& op) {
  op.kind = OpClass::drawing;
  op.is_text = true;
  if (!screen_) return;
  Screen& s = *screen_;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  if (token.ascii) {
    // Printable ASCII only, the usual run: every character takes one cell,
    // and all are placed as the first one is.
    if (active_ != true || insert_ || !s.col || !s.row ||
        !s.place_span(token.end - token.start, autowrap_)) {
      s.poison();
      return;
    }
    text_placed_ = true;
    last_char_ = byte(token.end - 1);
    return;
  }
  char32_t last = 0;
  for (std::size_t pos = token.start; pos < token.end;) {
    // A stretch of ASCII goes in one call, placed as one character after
    // the other would be: the whole run when the tokenizer saw only ASCII.
    std::size_t ascii = token.ascii ? token.end : pos;
    while (ascii < token.end && byte(ascii) < 0x80) ++ascii;
    if (ascii > pos) {
      if (!can_place(byte(pos)) || !s.place_span(ascii - pos, autowrap_)) {
        s.poison();
        return;
      }
      last = byte(ascii - 1);
      pos = ascii;
      continue;
    }
    tokens::Char ch = tokens::decode(text_, pos);
    if (!can_place(ch.code) || !s.place(autowrap_)) {
      s.poison();
      return;
    }
    last = ch.code;
    pos += ch.length;
  }
  text_placed_ = true;
  last_char_ = last;
}

void Model::repeat(std::uint64_t count, bool after_text) {
  Screen& s = *screen_;
  if (count > 2 * std::uint64_t{s.cols()} * s.rows()) {
    s.poison();
    return;
  }
  if (!after_text) return;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!can_place(last_char_) || !s.place(autowrap_)) {
      s.poison();
      return;
    }
  }
}

void Model::apply_control(unsigned char byte, Op& op) {
  switch (byte) {
    case 0x08:  // BS
      op.kind = OpClass::drawing;
      if (!screen_) return;
      if (reverse_wrap_ || origin_) {
        screen_->poison();
      } else if (screen_->col) {
        unsigned c = std::min(*screen_->col, screen_->cols() - 1);
        screen_->col = c == 0 ? 0 : c - 1;
      }
      return;
    case 0x09:  // HT
      op.kind = OpClass::drawing;
      if (screen_) screen_->tab(true, 1);
      return;
    case 0x0a:  // LF, VT, FF
    case 0x0b:
    case 0x0c:
      op.kind = OpClass::drawing;
      if (!screen_) return;
      if (newline_ == true) {
        screen_->col = 0;
      } else if (!newline_) {
        screen_->col.reset();
      }
      if (!screen_->line_feed(true)) screen_->poison();
      return;
    case 0x0d:  // CR
      op.kind = OpClass::drawing;
      if (screen_) screen_->col = 0;
      return;
    case 0x0e:  // SO
      invoke(1);
      return;
    case 0x0f:  // SI
      invoke(0);
      return;
    default:
      return;
  }
}

void Model::apply_escape(const tokens::Token& token, Op& op) {
  const char f = token.final;
  // G0 designated, by far the usual escape sequence: a full-screen program
  // writes ESC ( B before nearly every change of attributes.
  if (token.intermediate == '(') {
    g_[0] = f == 'B';
    if (gl_known_) active_ = g_[gl_];
    return;
  }
  switch (token.intermediate) {
    case 0:
      break;
    case '#':
      if (f == '8') {  // DECALN
        op.kind = OpClass::drawing;
        if (!screen_) return;
        start_epoch();
        if (origin_) {
          screen_->poison();
        } else {
          screen_->fill_all();
          screen_->col = 0;
          screen_->row = 0;
        }
      }
      return;
    case '(':
    case ')':
    case '-':
    case '*':
    case '.':
    case '+': {
      const char i = token.intermediate;
      unsigned slot = i == '(' ? 0 : (i == ')' || i == '-') ? 1 : (i == '*' || i == '.') ? 2 : 3;
      g_[slot] = f == 'B';
      if (gl_known_) active_ = g_[gl_];
      return;
    }
    case '%':  // another coding system: nothing about the sets is known
      gl_known_ = false;
      g_[0].reset();
      active_.reset();
      return;
    default:
      return;
  }
  switch (f) {
    case '7':
      save_cursor();
      op.kind = OpClass::barrier;
      return;
    case '8':
      restore_cursor();
      op.kind = OpClass::barrier;
      return;
    case 'D':
    case 'E':
    case 'M':
      op.kind = OpClass::drawing;
      if (screen_) index(f);
      return;
    case 'H':  // HTS
      if (screen_) {
        epochs_.mark(epochs_.current);
        screen_->tabs_default = false;
      }
      return;
    case 'c':
      full_reset();
      return;
    case 'n':
    case '}':
      invoke(2);
      return;
    case 'o':
    case '|':
      invoke(3);
      return;
    case '~':
      invoke(1);
      return;
    default:
      return;
  }
}

// IND, NEL and RI.
void Model::index(char final) {
  Screen& s = *screen_;
  if (final == 'E') {
    s.col = 0;
  } else {
    s.clamp_col();
  }
  if (origin_) {
    s.poison();
    return;
  }
  if (final != 'M') {
    if (!s.line_feed(false)) s.poison();
    return;
  }
  if (!s.row || !s.region) {
    s.poison();
  } else if (*s.row == s.region->top) {
    s.scroll(s.region->top, s.region->bottom, 1, false);
  } else {
    s.row = *s.row == 0 ? 0 : *s.row - 1;
  }
}

void Model::invoke(unsigned set) {
  gl_ = set;
  gl_known_ = true;
  active_ = g_[set];
}

void Model::save_cursor() {
  if (!screen_) {
    saved_main_ = active_;
    return;
  }
  epochs_.saved = epochs_.current;
  saved_.valid = screen_->col && screen_->row;
  saved_.col = screen_->col.value_or(0);
  saved_.row = screen_->row.value_or(0);
  saved_alt_ = active_;
  screen_->scrolled = false;
}

void Model::restore_cursor() {
  active_ = screen_ ? saved_alt_ : saved_main_;
  if (!screen_) return;
  Screen& s = *screen_;
  epochs_.start();
  epochs_.depend(epochs_.current, epochs_.saved);
  if (saved_.valid && !origin_ && !s.scrolled) {
    s.col = std::min(saved_.col, s.cols());
    s.row = std::min(saved_.row, s.rows() - 1);
  } else {
    s.col.reset();
    s.row.reset();
  }
}

void Model::soft_reset() {
  origin_ = false;
  reverse_wrap_ = false;
  insert_ = false;
  autowrap_ = true;
  g_.fill(true);
  gl_ = 0;
  gl_known_ = true;
  active_ = true;
  if (!screen_) {
    saved_main_ = true;
    return;
  }
  screen_->region = Region{0, screen_->rows() - 1};
  saved_ = {true, 0, 0};
  epochs_.saved = 0;
  saved_alt_ = true;
}

void Model::full_reset() {
  leave_screen();
  epochs_.current = 0;
  epochs_.saved = 0;
  saved_.valid = false;
  origin_ = false;
  autowrap_ = true;
  reverse_wrap_ = false;
  insert_ = insert_at_start_;
  g_.fill(true);
  gl_ = 0;
  gl_known_ = true;
  active_ = true;
  saved_main_ = true;
  saved_alt_ = true;
  full_ = true;
}

}  // namespace replay_compact
