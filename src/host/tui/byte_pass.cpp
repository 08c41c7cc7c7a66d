// One forward pass over a chunk of output. Text is read in runs between
// ESCs, and each run in lines between line feeds: a row needs looking at only
// until its first printable byte marks it, so ordinary output costs little
// more than finding its line feeds. Once the row is marked, coloured text
// (text, line feeds, control sequences without effect here, character set
// designations and placements onto marked rows) is crossed 64 bytes at a
// time, each sequence found by bit masks. Elsewhere the short runs of
// coloured and full-screen output are crossed sixteen bytes at a time, long
// ones with memchr. A control sequence is first crossed to its final byte;
// only the few final bytes that have an effect here get its parameters read,
// by a small table-driven machine that keeps at most four of them, and the
// effect applied. Nothing is allocated per byte.
//
// A C0 control, DEL or a byte above 0x7E is never part of an escape
// sequence: it ends the sequence before it, without effect, and is read as
// usual. Programs write ESC '=' and ESC '>' (keypad modes) straight before
// the next sequence; read as the start of a control sequence that the next
// byte ends, they would swallow that sequence's ESC, and with it, at a
// program's exit, the alternate-screen exit that follows.
#include "host/tui/byte_pass.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "host/output_parsers/bel_or_esc.hpp"
#include "host/output_parsers/csi_bytes.hpp"
#include "host/tui/osc_fields.hpp"
#include "host/tui/sanitize_command.hpp"
#include "shared/byte_block/byte_block.hpp"
#include "shared/byte_block/wide.hpp"

namespace tui::detail {

namespace {

#if defined(__SSE2__)
using namespace byte_block;
#endif

constexpr char esc = 0x1b;
constexpr char bel = 0x07;
constexpr std::size_t unfinished = std::string_view::npos;
// Text between two sequences at least this long is worth one search from its
// end; shorter stretches (coloured output) are read line by line.
constexpr std::size_t long_text = 256;
// How many blocks of sixteen bytes are looked at for the next ESC before a
// search for it is worth its call.
constexpr std::size_t short_text_blocks = 8;

using output_parsers::csi_bytes;
using output_parsers::CsiByte;

constexpr bool is_printable(unsigned char b) {
  return b >= 0x20 && b != 0x7f;
}

// The bytes of a control sequence before its final byte: CsiByte's digit,
// semicolon, colon, question and other.
constexpr bool is_parameter_byte(unsigned char b) {
  return (b & 0xe0) == 0x20;
}

// The bytes '<' to '?', without which no control sequence ending in 'h' or
// 'm' has an effect here.
constexpr bool is_mark(unsigned char b) {
  return (b & 0xfc) == 0x3c;
}

// What the byte that ends a control sequence's parameters does: cut it off,
// or end it as a final byte that `Pass::apply` acts on or not. The
// parameters of the others are never read.
enum class Ending : std::uint8_t {
  cut,
  inert,
  acts,
  acts_marked,  // only with a byte from '<' to '?' among the parameters
};

constexpr std::array<Ending, 256> endings = [] {
  std::array<Ending, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = csi_bytes[b] == CsiByte::final ? Ending::inert : Ending::cut;
  }
  for (unsigned char b : std::string_view("AHJdflru")) table[b] = Ending::acts;
  for (unsigned char b : std::string_view("hm")) table[b] = Ending::acts_marked;
  return table;
}();

// The final bytes of the cursor placements that name a row: CUP, HVP, VPA.
constexpr bool is_placement(unsigned char b) {
  return b == 'H' || b == 'f' || b == 'd';
}

// The bytes 0x20 to 0x2F, which make ESC and the next byte a sequence of two
// that has no effect here.
constexpr bool is_intermediate(unsigned char b) {
  return (b & 0xf0) == 0x20;
}

// What crossing coloured text 64 bytes at a time does at the final byte of
// a control sequence: pass over it, leave the byte out of the sequence it
// cuts off, apply it as a cursor placement, or stop before the sequence.
// Indexed by whether the span holds a mark.
enum class Crossing : std::uint8_t { pass, cut, place, stop };

constexpr std::array<std::array<Crossing, 256>, 2> crossings = [] {
  std::array<std::array<Crossing, 256>, 2> tables{};
  for (const bool marked : {false, true}) {
    for (unsigned b = 0; b < 256; ++b) {
      Crossing& action = tables[marked][b];
      switch (endings[b]) {
        case Ending::cut:
          action = Crossing::cut;
          break;
        case Ending::inert:
          action = Crossing::pass;
          break;
        case Ending::acts:
          action = is_placement(static_cast<unsigned char>(b)) ? Crossing::place : Crossing::stop;
          break;
        case Ending::acts_marked:
          action = marked ? Crossing::stop : Crossing::pass;
          break;
      }
    }
  }
  return tables;
}();

// Bytes that may follow ESC inside a two-byte sequence.
constexpr bool is_sequence_byte(unsigned char b) {
  return b >= 0x20 && b <= 0x7e;
}

// The modes that only a program reading mouse events or using the terminal
// as a screen turns on.
constexpr std::array<std::uint32_t, 9> mouse_modes{9,    1000, 1001, 1002, 1003,
                                                   1005, 1006, 1015, 1016};
constexpr std::array<std::uint32_t, 3> alt_screen_modes{1047, 1048, 1049};

// A control sequence as read, reduced to what its effects look at.
struct Control {
  static constexpr std::size_t kept = 4;

  char introducer = '[';      // the byte after ESC: '[', '<', '=' or '>'
  char prefix = 0;            // the last byte of 0x20..0x3F other than digits, ';' and '?'
  bool private_mark = false;  // a '?' anywhere in it
  std::array<std::uint32_t, kept> parameters{};
  std::size_t count = 0;  // parameters kept, 1 to 4 once the sequence is complete

  void push(std::uint32_t value) {
    if (count < kept) parameters[count++] = value;
  }
  std::uint32_t first() const { return parameters[0]; }
  std::uint32_t last() const { return parameters[count - 1]; }
  template <std::size_t N>
  bool any_of(const std::array<std::uint32_t, N>& values) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (std::find(values.begin(), values.end(), parameters[i]) != values.end()) return true;
    }
    return false;
  }
  bool any_non_zero() const {
    for (std::size_t i = 0; i < count; ++i) {
      if (parameters[i] != 0) return true;
    }
    return false;
  }
};

#if defined(__SSE2__)
// What crossing a span reads of its 64 bytes, and of the byte after each.
// The narrow reading leaves the last two to the crossing, which needs them
// only for some spans; the wide one reads them all at once.
struct SpanMasks {
  std::uint64_t escs = 0;  // none: nothing else is read
  std::uint64_t brackets_after = 0;
  std::uint64_t parameters = 0;
  std::uint64_t line_feeds = 0;
  std::uint64_t marks = 0;
  std::uint64_t intermediates_after = 0;
  std::uint64_t colours = 0;  // the 'm's
};

[[gnu::always_inline]] inline SpanMasks narrow_span_masks(const char* at) {
  const std::uint64_t escs = equal64(at, esc);
  if (escs == 0) return {};
  return {escs, equal64(at + 1, '['), parameter_bytes64(at), equal64(at, '\n'), marks64(at)};
}

[[gnu::target("avx2")]] inline SpanMasks wide_span_masks(const char* at) {
  const WideSpan here(at);
  const std::uint64_t escs = here.equal(esc);
  if (escs == 0) return {};
  const WideSpan after(at + 1);
  return {escs,         after.equal('['),      here.parameter_bytes(), here.equal('\n'),
          here.marks(), after.intermediates(), here.equal('m')};
}
#endif

template <typename T>
void keep(std::deque<T>& findings, T value) {
  if (findings.size() == findings_limit) findings.pop_front();
  findings.push_back(std::move(value));
}

// Where an OSC body may end: the next BEL or ESC.
std::size_t next_bel_or_esc(std::string_view data, std::size_t from) {
  const char* end = data.data() + data.size();
  const char* found = output_parsers::next_bel_or_esc(data.data() + from, end);
  return found == end ? std::string_view::npos : static_cast<std::size_t>(found - data.data());
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

class Pass {
 public:
  Pass(TuiScan& scan, std::string_view data, std::size_t base, Clock::time_point now,
       std::uint16_t rows)
      : s_(scan), data_(data), base_(base), now_(now), rows_(rows) {}

  PassResult run() {
    const std::size_t n = data_.size();
    std::size_t i = skip_dropped();
    while (i < n) {
      if (i >= retry_at_ && row_done()) i = cross_inert(i);
      // Coloured output puts sequences back to back: no text to read.
      const std::size_t p = data_[i] == esc ? i : text_to_escape(i);
      if (p == n) break;
      const std::size_t next = sequence(p);
      if (next == unfinished) {
        s_.carry.assign(data_.substr(p));
        break;
      }
      i = next;
    }
    return std::move(result_);
  }

 private:
  // Offsets are answered in the new chunk; the carried text counts as 0.
  std::uint64_t offset(std::size_t p) const { return p >= base_ ? p - base_ : 0; }
  std::uint16_t bottom() const { return std::max<std::uint16_t>(rows_, 1); }
  unsigned char byte(std::size_t p) const { return static_cast<unsigned char>(data_[p]); }

  void raise(TuiMode to, std::string_view why, std::size_t p, bool alt_entry = false) {
    if (auto change = detail::raise(s_, to, why, offset(p), alt_entry, rows_)) {
      result_.candidate = *change;
    }
  }

  // Synchronized output, mouse, focus and keyboard settings are what a
  // full-screen program does; an alternate screen without them may be a
  // pager or a prompt.
  void tui_sign() {
    if (s_.alt_on) s_.tui_signs = true;
  }

  // More than one of rows 1 to `rows` holds something printable.
  bool several_rows_drawn() const {
    if (s_.rows_drawn.empty()) return false;
    const std::size_t end = std::min<std::size_t>(rows_, s_.rows_drawn.size() - 1);
    int drawn = 0;
    for (std::size_t r = 1; r <= end; ++r) {
      if (s_.rows_drawn[r] && ++drawn > 1) return true;
    }
    return false;
  }

  // ---- text and inert sequences -----------------------------------------

  // Whether the current row needs no marking, noted in `row_done_`: it is
  // marked, or past the rows kept.
  bool row_done() {
    if (!row_done_) row_done_ = s_.row >= s_.rows_drawn.size() || s_.rows_drawn[s_.row];
    return row_done_;
  }

  // Crosses, from `i` (where text or a sequence begins), text, the control
  // sequences that have no effect here, the two-byte escapes with an
  // intermediate byte (ESC ( B, which full-screen programs write with nearly
  // every colour) and the cursor placements to rows already marked, 64 bytes
  // at a time, while no row needs marking: such text only moves the row down
  // at its line feeds and changes what was seen last. Coloured output and a
  // full-screen program's redraws are mostly that. Answers where the reading
  // goes on sequence by sequence: at a sequence of another kind or one that
  // acts otherwise, after a line feed or a placement onto a row to mark, or
  // close to the end of the data.
  std::size_t cross_inert(std::size_t i) {
#if defined(__SSE2__)
    return read_wide() ? cross_inert_wide(i) : cross_inert_narrow(i);
#else
    return i;
#endif
  }

#if defined(__SSE2__)
  [[gnu::noinline]] std::size_t cross_inert_narrow(std::size_t i) {
    return cross_spans<false>(i);
  }

  // The same, compiled for the wide reading: its masks' constants stay in
  // registers across the spans.
  [[gnu::target("avx2"), gnu::noinline, gnu::flatten]] std::size_t cross_inert_wide(std::size_t i) {
    return cross_spans<true>(i);
  }

  template <bool wide>
  [[gnu::always_inline]] std::size_t cross_spans(std::size_t i) {
    const std::size_t start = i;
    bool tried = false;
    // The byte after each of the 64 is looked at too.
    while (data_.size() - i > span && row_done()) {
      tried = true;
      const char* at = data_.data() + i;
      const SpanMasks masks = wide ? wide_span_masks(at) : narrow_span_masks(at);
      const std::uint64_t escs = masks.escs;
      // Text without sequences is read faster line by line.
      if (escs == 0) break;
      // Only ESC '[' begins a control sequence crossed here.
      std::uint64_t others = escs & ~masks.brackets_after;
      // The escapes with an intermediate are looked for only when the first
      // other ESC begins one: coloured text without them keeps its cost.
      std::uint64_t escapes = 0;
      if (others != 0 && is_intermediate(byte(i + first_bit64(others) + 1))) {
        escapes = others & (wide ? masks.intermediates_after : intermediates64(at + 1));
        others &= ~escapes;
      }
      // The last two bytes only end a sequence: the carries below stay
      // inside the 64 bits.
      std::size_t limit = std::min<std::size_t>(others != 0 ? first_bit64(others) : 64, 62);
      std::uint64_t starts = escs & ~escapes & below(limit);
      // A run of parameter bytes that carries to the last bit belongs to a
      // sequence that ends further on: it waits for the next span.
      std::uint64_t ends = body_ends(starts << 1, masks.parameters);
      if ((ends >> 63) != 0) {
        limit = last_bit64(starts);
        starts &= below(limit);
        ends &= below(63);
      }
      escapes &= below(limit);
      // A sequence runs from its ESC to its final byte, or up to the byte
      // that cuts it off; they follow one another, so the sum of their spans
      // is one subtraction. The next ESC or a line feed cuts one off, and
      // the few other bytes that do are put right below. An escape is its
      // ESC and the intermediate; the byte after it is read as text.
      const std::uint64_t line_feeds = masks.line_feeds;
      const std::uint64_t finals = ends & ~escs & ~line_feeds;
      std::uint64_t covered =
          (((finals << 1) | (ends & ~finals)) - starts) | escapes | escapes << 1;
      if ((covered >> limit) != 0) limit = last_bit64(covered) + 1;
      // Without a mark inside any of them, 'h' and 'm' do nothing here;
      // with one, the sequences ending in them are read one by one. A
      // placement is applied below, in order with the line feeds.
      bool stopped = others != 0 && first_bit64(others) <= limit;
      const bool marked = (masks.marks & covered) != 0;
      const std::array<Crossing, 256>& crossing = crossings[marked];
      // Colours, most of the sequences, are passed over without a look.
      const std::uint64_t colours = marked ? 0 : wide ? masks.colours : equal64(at, 'm');
      std::uint64_t placements = 0;
      for (std::uint64_t f = finals & ~colours; f != 0; f &= f - 1) {
        const Crossing action = crossing[byte(i + first_bit64(f))];
        if (action == Crossing::pass) continue;
        if (action == Crossing::cut) {
          covered &= ~(f & -f);
        } else if (action == Crossing::place) {
          placements |= f & -f;
        } else {
          limit = last_bit64(starts & ((f & -f) - 1));
          covered &= below(limit);
          stopped = true;
          break;
        }
      }
      // A line feed is never inside a sequence: it cuts one off.
      for (std::uint64_t moves = (line_feeds | placements) & below(limit); moves != 0;
           moves &= moves - 1) {
        const std::size_t k = first_bit64(moves);
        if ((line_feeds >> k & 1) != 0) {
          line_feed();
        } else {
          const std::size_t p = i + last_bit64(starts & below(k));
          const char final = data_[i + k];
          place(final, final == 'd' ? read_control(p, i + k).last() : first_parameter(p, i + k), p,
                i + k + 1);
        }
        if (!row_done()) {
          limit = k + 1;
          stopped = true;
          break;
        }
      }
      // The last byte read as text that shows, or a CR or LF, is what was
      // seen last.
      for (std::uint64_t text = ~covered & below(limit); text != 0;) {
        const std::size_t last = last_bit64(text);
        const unsigned char c = byte(i + last);
        if (is_printable(c) || c == '\r' || c == '\n') {
          result_.last_visible = static_cast<char>(c);
          break;
        }
        text &= ~(std::uint64_t{1} << last);
      }
      i += limit;
      if (stopped || limit == 0) break;
    }
    if (tried) back_off(spans_missed_, retry_at_, start, i);
    return i;
  }
#endif

  // ---- text -------------------------------------------------------------

  // Reads the text from `from` to the next ESC; answers where that ESC is, or
  // the end of the data.
  std::size_t text_to_escape(std::size_t from) {
    const std::size_t n = data_.size();
    std::size_t at = from;
#if defined(__SSE2__)
    for (std::size_t k = 0; k < short_text_blocks && n - at >= Block::size;
         ++k, at += Block::size) {
      const Block block(data_.data() + at);
      const unsigned escs = block.equal(esc);
      // The line feeds before the first ESC; all of them when there is none.
      unsigned lfs = block.equal('\n') & (escs ^ (escs - 1));
      for (; lfs != 0; lfs &= lfs - 1) {
        const std::size_t lf = at + first_bit(lfs);
        mark(from, lf);
        line_feed();
        from = lf + 1;
      }
      if (escs != 0) {
        const std::size_t p = at + first_bit(escs);
        line(from, p);
        return p;
      }
    }
#endif
    const void* found = std::memchr(data_.data() + at, esc, n - at);
    const std::size_t p =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - data_.data()) : n;
    text(from, p);
    return p;
  }

  // Text without ESCs, read line by line: cut anywhere, it is read the same.
  void text(std::size_t from, std::size_t to) {
    // On the bottom row, once it is marked, a line feed changes only that the
    // row is no longer placed and what was seen last: a long stretch of
    // scrolling text is read from its last line feed.
    if (to - from >= long_text && s_.row == bottom() &&
        (s_.row >= s_.rows_drawn.size() || s_.rows_drawn[s_.row])) {
      const void* found = memrchr(data_.data() + from, '\n', to - from);
      if (found != nullptr) {
        s_.row_absolute = false;
        result_.last_visible = '\n';
        from = static_cast<std::size_t>(static_cast<const char*>(found) - data_.data()) + 1;
      }
    }
    while (from < to) {
      const void* found = std::memchr(data_.data() + from, '\n', to - from);
      const std::size_t lf =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - data_.data()) : to;
      if (lf == to) {
        line(from, lf);
        return;
      }
      mark(from, lf);
      line_feed();
      from = lf + 1;
    }
  }

  void line_feed() {
    row_done_ = false;
    s_.row = static_cast<std::uint16_t>(std::min<unsigned>(s_.row + 1u, bottom()));
    s_.row_absolute = false;
    result_.last_visible = '\n';
  }

  // Bytes on one row, without line feeds or ESCs.
  void line(std::size_t from, std::size_t to) {
    if (from == to) return;
    mark(from, to);
    for (std::size_t q = to; q-- > from;) {
      if (is_printable(byte(q)) || data_[q] == '\r') {
        result_.last_visible = data_[q];
        return;
      }
    }
  }

  // What a line has to do with the row, without what it leaves as the last
  // byte seen: enough for a line that a line feed ends.
  void mark(std::size_t from, std::size_t to) {
    if (row_done_) return;
    if (s_.row < s_.rows_drawn.size() && !s_.rows_drawn[s_.row]) {
      mark_first(from, to);
    } else {
      row_done_ = true;
    }
  }

  // Usually one printable byte marks the row and the rest of the line is
  // skipped; only a raise that forgets the rows lets the next byte mark it
  // again.
  void mark_first(std::size_t from, std::size_t to) {
    for (std::size_t q = from; s_.row < s_.rows_drawn.size() && !s_.rows_drawn[s_.row]; ++q) {
      while (q < to && !is_printable(byte(q))) ++q;
      if (q == to) break;
      mark_row(q);
    }
  }

  void mark_row(std::size_t q) {
    s_.rows_drawn[s_.row] = true;
    if (s_.cursor_hidden && s_.row_absolute) {
      if (s_.hidden_rows.size() < s_.rows_drawn.size()) s_.hidden_rows.push_back({s_.row, now_});
    }
    if (s_.region_set && s_.mode != TuiMode::fullscreen && several_rows_drawn()) {
      raise(TuiMode::fullscreen, reason::stbm_draw, q);
    }
  }

  // ---- sequences --------------------------------------------------------

  // Reads the sequence whose ESC is at `p` and applies it; answers the
  // position after it, or `unfinished` when the data ends inside it.
  std::size_t sequence(std::size_t p) {
    if (p + 1 == data_.size()) return unfinished;
    const char c = data_[p + 1];
    if (c == '[' || c == '<' || c == '=' || c == '>') return control_sequence(p);
    if (c == ']') return operating_system_command(p);
    return is_sequence_byte(static_cast<unsigned char>(c)) ? p + 2 : p + 1;
  }

  std::size_t control_sequence(std::size_t p) {
    const std::size_t n = data_.size();
    std::size_t q = p + 2;
    bool marked = false;  // a byte from '<' to '?' before the final byte
#if defined(__SSE2__)
    if (n - q >= Block::size) {
      const Block block(data_.data() + q);
      const unsigned inside = block.parameter_bytes();
      const unsigned marks = block.marks();
      if (const unsigned ends = ~inside & 0xffffu) {
        const std::size_t end = first_bit(ends);
        return finish_control(p, q + end, [&] { return (marks & ((1u << end) - 1)) != 0; });
      }
      marked = marks != 0;
      q += Block::size;
    }
#endif
    for (; q < n && is_parameter_byte(byte(q)); ++q) marked = marked || is_mark(byte(q));
    if (q < n) return finish_control(p, q, [&] { return marked; });
    if (n - p > sequence_limit) {
      s_.dropping = Dropping::control;
      return n;
    }
    return unfinished;
  }

  // The control sequence whose ESC is at `p` holds parameter bytes up to
  // `end`, where the first other byte is: a final byte, or a byte that cuts
  // the sequence off without effect.
  template <typename Marked>
  std::size_t finish_control(std::size_t p, std::size_t end, Marked marked) {
    const unsigned char b = byte(end);
    switch (endings[b]) {
      case Ending::cut:
        return end;
      case Ending::inert:
        return end + 1;
      case Ending::acts_marked:
        if (!marked()) return end + 1;
        break;
      case Ending::acts:
        break;
    }
    if (end - p <= sequence_limit) apply(read_control(p, end), static_cast<char>(b), p, end + 1);
    return end + 1;
  }

  // The parameters between the introducer at `p` + 1 and `end`.
  Control read_control(std::size_t p, std::size_t end) const {
    Control control;
    control.introducer = data_[p + 1];
    std::uint32_t value = 0;
    for (std::size_t q = p + 2; q < end; ++q) {
      const unsigned char b = byte(q);
      if (const unsigned digit = b - '0'; digit < 10) {
        value = with_digit(value, digit);
        continue;
      }
      switch (csi_bytes[b]) {
        case CsiByte::semicolon:
          control.push(value);
          value = 0;
          break;
        case CsiByte::question:
          control.private_mark = true;
          break;
        case CsiByte::colon:
        case CsiByte::other:
          control.prefix = static_cast<char>(b);
          break;
        case CsiByte::digit:  // read above
        case CsiByte::final:
        case CsiByte::cut:  // never before `end`
          break;
      }
    }
    control.push(value);  // an empty last parameter counts as 0
    return control;
  }

  // The first parameter between the introducer at `p` + 1 and `end`, as
  // `read_control` reads it: the bytes other than digits before the first
  // separator are passed over.
  std::uint32_t first_parameter(std::size_t p, std::size_t end) const {
    // A placement's row is a few digits before ';' or the final byte: up to
    // nine are read without the bound, which they cannot reach.
    std::size_t q = p + 2;
    std::uint32_t value = 0;
    for (const std::size_t quick_end = std::min(end, q + 9); q < quick_end; ++q) {
      const unsigned digit = byte(q) - '0';
      if (digit >= 10) break;
      value = value * 10 + digit;
    }
    if (q == end || data_[q] == ';') return value;
    for (; q < end && data_[q] != ';'; ++q) {
      if (const unsigned digit = byte(q) - '0'; digit < 10) value = with_digit(value, digit);
    }
    return value;
  }

  // `value` with `digit` written after it, held at the largest value.
  static std::uint32_t with_digit(std::uint32_t value, unsigned digit) {
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t next = std::uint64_t{value} * 10 + digit;
    return next > most ? most : static_cast<std::uint32_t>(next);
  }

  std::size_t operating_system_command(std::size_t p) {
    const std::size_t n = data_.size();
    // A carried OSC holds no terminator, but for perhaps an ESC at its end:
    // a long one cut into many chunks is not searched again each time.
    std::size_t q = p == 0 && base_ > 2 ? base_ - 1 : p + 2;
    while (true) {
      q = next_bel_or_esc(data_, q);
      if (q == std::string_view::npos) {
        if (n - p > sequence_limit) {
          s_.dropping = Dropping::string;
          return n;
        }
        return unfinished;
      }
      if (data_[q] == bel) break;
      if (q + 1 == n) {  // the ESC may begin the ST
        if (q - p > sequence_limit) {
          s_.dropping = Dropping::string_escape;
          return n;
        }
        return unfinished;
      }
      if (data_[q + 1] == '\\') break;
      ++q;  // an ESC followed by anything else belongs to the body
    }
    if (q - p <= sequence_limit) osc(data_.substr(p + 2, q - p - 2), p);
    return data_[q] == bel ? q + 1 : q + 2;
  }

  // Skips what is left of a sequence dropped in an earlier chunk; answers
  // where reading resumes.
  std::size_t skip_dropped() {
    const std::size_t n = data_.size();
    std::size_t q = 0;
    while (s_.dropping != Dropping::nothing && q < n) {
      const unsigned char b = byte(q);
      switch (s_.dropping) {
        case Dropping::control:
          if (csi_bytes[b] == CsiByte::cut) {
            s_.dropping = Dropping::nothing;
            return q;
          }
          if (csi_bytes[b] == CsiByte::final) s_.dropping = Dropping::nothing;
          ++q;
          break;
        case Dropping::string_escape:
          if (b == '\\' || b == bel) s_.dropping = Dropping::nothing;
          if (b != esc && b != '\\' && b != bel) s_.dropping = Dropping::string;
          ++q;
          break;
        case Dropping::string:
        case Dropping::nothing: {
          q = next_bel_or_esc(data_, q);
          if (q == std::string_view::npos) return n;
          s_.dropping = data_[q] == bel ? Dropping::nothing : Dropping::string_escape;
          ++q;
          break;
        }
      }
    }
    return q;
  }

  // ---- effects ----------------------------------------------------------

  // `to`: where the sequence ends.
  void apply(const Control& c, char final, std::size_t p, std::size_t to) {
    row_done_ = false;
    switch (final) {
      case 'h':
      case 'l':
        if (c.private_mark) {
          if (c.introducer == '[' && c.prefix == 0) reporting_modes(c, final == 'h');
          if (final == 'h') {
            private_set(c, p);
          } else {
            private_reset(c);
          }
        } else if (final == 'l' && c.last() == 47) {
          leave_alt_screen();
        }
        break;
      case 'm':
      case 'u':
        if (is_keyboard_protocol(c, final)) {
          tui_sign();
          raise(TuiMode::inline_, reason::kitty_keyboard, p);
        }
        break;
      case 'A': {  // CUU
        const std::uint32_t up = std::max<std::uint32_t>(c.last(), 1);
        s_.row = up >= s_.row ? 1 : static_cast<std::uint16_t>(s_.row - up);
        s_.row_absolute = false;
        break;
      }
      case 'H':
      case 'f':
      case 'd':
        place(final, final == 'd' ? c.last() : c.first(), p, to);
        break;
      case 'J':
        full_clear(c.last(), p, join_clear_run(p, to));
        break;
      case 'r':  // DECSTBM
        if (c.any_non_zero()) {
          s_.region_set = true;
          if (several_rows_drawn()) raise(TuiMode::fullscreen, reason::stbm_draw, p);
        }
        break;
      default:
        break;
    }
  }

  // Modes the host answers to or acts on, followed in both directions.
  void reporting_modes(const Control& c, bool set) {
    for (std::size_t i = 0; i < c.count; ++i) {
      switch (c.parameters[i]) {
        case 2004:
          s_.bracketed_paste = set;
          break;
        case 2031:
          s_.theme_reports = set;
          break;
        case 1004:
          if (set && !s_.focus_reports && s_.focus_enables != UINT32_MAX) ++s_.focus_enables;
          s_.focus_reports = set;
          break;
        default:
          break;
      }
    }
  }

  void private_set(const Control& c, std::size_t p) {
    if (c.any_of(alt_screen_modes)) {
      s_.alt_on = true;
      s_.alt_left = false;
      s_.tui_signs = false;
      raise(TuiMode::fullscreen, reason::alt_enter, p, true);
    } else if (c.any_of(std::array<std::uint32_t, 1>{2026})) {
      if (s_.sync_depth != UINT16_MAX) ++s_.sync_depth;
      tui_sign();
      raise(TuiMode::inline_, reason::sync_output, p);
    } else if (c.any_of(mouse_modes)) {
      tui_sign();
      raise(TuiMode::inline_, reason::mouse_focus, p);
    } else if (c.last() == 25) {
      s_.cursor_hidden = false;
    }
  }

  void private_reset(const Control& c) {
    const std::uint32_t last = c.last();
    if (std::find(alt_screen_modes.begin(), alt_screen_modes.end(), last) !=
        alt_screen_modes.end()) {
      leave_alt_screen();
    } else if (last == 25) {
      s_.cursor_hidden = true;
    } else if (last == 2026) {
      if (s_.sync_depth != 0) --s_.sync_depth;
    }
  }

  // The progressive keyboard protocol (push, set, query) and the
  // modifyOtherKeys setting: only programs that read keys one by one ask.
  static bool is_keyboard_protocol(const Control& c, char final) {
    const bool modify_other_keys = final == 'm' && c.first() == 4 && c.count >= 2;
    if (c.private_mark && (modify_other_keys || final == 'u')) return true;
    if (c.prefix == '>' && modify_other_keys) return true;
    if (final != 'u') return false;
    return c.prefix == '=' || c.prefix == '>' || c.introducer != '[';
  }

  void leave_alt_screen() {
    s_.alt_left = true;
    s_.alt_on = false;
    s_.tui_signs = false;
  }

  // A cursor placement onto row `row`: CUP and HVP name it first, VPA
  // last. Only the first two join a run of moves and clears.
  void place(char final, std::uint32_t row, std::size_t p, std::size_t to) {
    row_done_ = false;
    absolute_row(row);
    if (final != 'd') join_clear_run(p, to);
  }

  void absolute_row(std::uint32_t target) {
    s_.row = static_cast<std::uint16_t>(
        std::min<std::uint32_t>({std::max<std::uint32_t>(target, 1), 65535, bottom()}));
    s_.row_absolute = true;
  }

  // Notes a cursor move or a clear that ends at `to`; answers where the run
  // of them it follows directly begins (`p` when it follows none). A clear
  // is sent with the moves and clears around it (`clear` writes home, screen,
  // scrollback): a cut at its last part would keep a replay from homing the
  // cursor and erasing the screen, and what follows would be drawn over
  // whatever the viewer's terminal showed, wherever its cursor was.
  std::size_t join_clear_run(std::size_t p, std::size_t to) {
    if (p != clear_run_end_) clear_run_start_ = p;
    clear_run_end_ = to;
    return clear_run_start_;
  }

  // A clear of the whole screen (2) or of the screen and its scrollback (3),
  // from the start of its run, is where the output handler may cut the
  // stored output. Inside an inline program only the scrollback clear means
  // the old output is gone.
  void full_clear(std::uint32_t kind, std::size_t p, std::size_t run_start) {
    if (kind != 2 && kind != 3) return;
    if (p < base_) return;  // begun in the carried text: no place in this chunk
    if (s_.mode == TuiMode::canonical || (s_.mode == TuiMode::inline_ && kind == 3)) {
      s_.pending_clear = offset(std::max(run_start, base_));
    }
  }

  void osc(std::string_view body, std::size_t p) {
    row_done_ = false;
    // Most OSCs in coloured output are links (8;...), which are not read.
    constexpr std::string_view read_firsts = "01269";
    if (body.empty() || read_firsts.find(body[0]) == std::string_view::npos) return;
    if (body == "9;4" || starts_with(body, "9;4;")) {
      if (auto report = parse_progress(body.substr(3))) keep(s_.progress, *report);
    } else if (starts_with(body, "0;") || starts_with(body, "2;")) {
      if (!s_.command_running) return;
      if (auto title = sanitize_command(body.substr(2))) keep(s_.titles, std::move(*title));
    } else if (starts_with(body, "633;E;")) {
      if (s_.sync_depth != 0) return;
      if (auto command = sanitize_command(body.substr(6))) keep(s_.commands, std::move(*command));
    } else if (starts_with(body, "133;") && body.size() > 4 && s_.sync_depth == 0) {
      shell_marker(body.substr(4), p);
    }
  }

  // `rest` is what follows "133;": the marker's letter, then its fields.
  void shell_marker(std::string_view rest, std::size_t p) {
    ShellMarker marker;
    switch (rest[0]) {
      case 'A':
        marker.kind = ShellMarker::Kind::prompt_start;
        break;
      case 'B':
        marker.kind = ShellMarker::Kind::command_entered;
        s_.command_running = true;
        break;
      case 'C':
        marker.kind = ShellMarker::Kind::command_executing;
        s_.command_running = true;
        break;
      case 'D': {
        marker.kind = ShellMarker::Kind::command_finished;
        s_.command_running = false;
        const std::size_t field = rest.find(';');
        if (field != std::string_view::npos) {
          std::string_view status = rest.substr(field + 1);
          marker.exit_status = parse_exit_status(status.substr(0, status.find(';')));
        }
        break;
      }
      default:
        return;
    }
    s_.osc133_seen = true;
    keep(s_.markers, marker);
    // The shell is back in charge: whatever program held the terminal is gone.
    if (s_.mode != TuiMode::canonical) result_.candidate = end_mode(s_, reason::osc133, offset(p));
  }

  TuiScan& s_;
  const std::string_view data_;
  const std::size_t base_;
  const Clock::time_point now_;
  const std::uint16_t rows_;
  PassResult result_;
  // The row needs no marking: it is marked, or past the rows kept. Forgotten
  // by whatever may move the row or change the marks: a line feed and every
  // sequence that has an effect.
  bool row_done_ = false;
  // Crossing coloured text is not tried again before `retry_at_`: output
  // that stops it every few bytes (a full-screen program placing the
  // cursor) would pay for a span at each sequence.
  unsigned spans_missed_ = 0;
  std::size_t retry_at_ = 0;
  // The run of cursor moves and clears, each right behind the last, that the
  // last of them belongs to.
  std::size_t clear_run_start_ = 0;
  std::size_t clear_run_end_ = std::string_view::npos;
};

}  // namespace

PassResult scan_bytes(TuiScan& scan, std::string_view data, std::size_t base, Clock::time_point now,
                      std::uint16_t rows) {
  return Pass(scan, data, base, now, rows).run();
}

}  // namespace tui::detail
