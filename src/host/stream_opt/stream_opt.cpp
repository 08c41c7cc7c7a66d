// One forward pass over a chunk of output, rewritten in its own buffer: plain
// text is skipped in whole runs up to the next ESC, text mixed with colours
// and other control sequences that cannot be dropped 64 bytes at a time,
// each other sequence is read to its end by a small state machine, and only
// a dropped sequence moves the text after it back over the gap. The output
// never outgrows what has been read, so nothing is written ahead of the
// reading. A sequence is dropped only when the optimiser knows the terminal
// already is in the state it asks for; anything it cannot read passes
// through and makes it forget what it knew.
#include "host/stream_opt/stream_opt.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "host/output_parsers/bel_or_esc.hpp"
#include "host/output_parsers/csi_bytes.hpp"
#include "shared/byte_block/byte_block.hpp"
#include "shared/byte_block/wide.hpp"

namespace stream_opt {

namespace {

#if defined(__SSE2__)
using namespace byte_block;
#endif

constexpr char esc = 0x1b;
constexpr char bel = 0x07;
constexpr std::size_t unfinished = std::string_view::npos;

using output_parsers::csi_bytes;
using output_parsers::CsiByte;

bool is_intermediate(char c) {
  return c >= 0x20 && c <= 0x2f;
}

// The parameter and intermediate bytes of a control sequence, 0x20..0x3F.
bool is_csi_body(char c) {
  return static_cast<unsigned char>(c) - 0x20u < 0x20u;
}

// A control sequence's final byte, 0x40..0x7E.
bool is_final(char c) {
  return static_cast<unsigned char>(c) - 0x40u < 0x3fu;
}

// The first ESC in `s` from `from` on, or `n`. Sequences mostly follow one
// another or are a few letters apart, so the first sixteen bytes are looked
// at here before the call out to memchr for a longer run.
std::size_t next_esc(const char* s, std::size_t from, std::size_t n) {
#if defined(__SSE2__)
  if (n - from >= Block::size) {
    if (const unsigned hits = Block(s + from).equal(esc)) return from + first_bit(hits);
    from += Block::size;
  }
#endif
  const void* found = std::memchr(s + from, esc, n - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - s) : n;
}

// The first BEL or ESC in `s` from `from` on, or `n`: where a string
// sequence (a title, a link's address, an image) may end.
std::size_t next_string_stop(const char* s, std::size_t from, std::size_t n) {
  return static_cast<std::size_t>(output_parsers::next_bel_or_esc(s + from, s + n) - s);
}

#if defined(__SSE2__)
// What crossing a stretch reads of its 64 bytes. The narrow reading leaves
// the intermediates to the few stretches that need them; the wide one reads
// them with the rest.
struct StretchMasks {
  std::uint64_t escs = 0;             // none: nothing else is read
  std::uint64_t marks_or_titles = 0;  // '?' and 't'
  std::uint64_t brackets = 0;
  std::uint64_t parameters = 0;
  std::uint64_t intermediates = 0;
};

[[gnu::always_inline]] inline StretchMasks narrow_stretch_masks(const char* at) {
  const std::uint64_t escs = equal64(at, esc);
  if (escs == 0) return {};
  return {escs, mask64(at, [](const Block& b) { return b.equal_any('?', 't'); }), equal64(at, '['),
          parameter_bytes64(at)};
}

[[gnu::target("avx2")]] inline StretchMasks wide_stretch_masks(const char* at) {
  const WideSpan here(at);
  const std::uint64_t escs = here.equal(esc);
  if (escs == 0) return {};
  return {escs, here.equal_any('?', 't'), here.equal('['), here.parameter_bytes(),
          here.intermediates()};
}
#endif

// The parameters of a control sequence, reduced to what decides its fate:
// the list itself is never stored, so a sequence with thousands of
// parameters costs nothing more.
struct Parameters {
  // Only a sequence that starts with '?' can be a mode change; the others
  // (colours, above all) skip the look-up of each parameter.
  bool may_change_modes = false;
  std::size_t count = 0;
  std::uint32_t first = 0;
  bool all_watched = true;
  ModeMask watched = 0;

  void push(std::uint32_t value) {
    if (count++ == 0) first = value;
    if (!may_change_modes) return;
    ModeMask bit = mode_bit(value);
    if (bit == 0) all_watched = false;
    watched |= bit;
  }
};

// Where a string sequence (DCS, SOS, PM, APC, OSC) whose body starts at a
// given position ends.
struct StringEnd {
  std::size_t body_end;  // the terminator's first byte
  std::size_t end;       // one past the sequence
};

// Rewrites the text it is given in place and hands the same buffer back.
class Pass {
 public:
  Pass(StreamOpt& state, std::string text)
      : state_(state), buffer_(std::move(text)), text_(buffer_) {}

  std::string run() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
      if (i >= retry_at_) i = cross_plain(i);
      std::size_t p = text_[i] == esc ? i : next_esc(text_.data(), i, n);
      if (p > i) state_.modes.clear();  // ordinary bytes end the run of sequences
      if (p == n) break;
      std::size_t end = sequence(p);
      if (end == unfinished) {
        hold_back(p);
        return finish();
      }
      i = end;
    }
    copy_to(n);
    return finish();
  }

 private:
  // Crosses, from `i` (where text or a sequence begins), text, the control
  // sequences that can neither be dropped nor change a title and the
  // character set designations, 64 bytes at a time; all of them end a run of
  // mode changes. Answers where the reading
  // goes on one sequence at a time: at a sequence of another kind, or close
  // to the end of the text.
  std::size_t cross_plain(std::size_t i) {
#if defined(__SSE2__)
    return read_wide() ? cross_plain_wide(i) : cross_plain_narrow(i);
#else
    return i;
#endif
  }

#if defined(__SSE2__)
  [[gnu::noinline]] std::size_t cross_plain_narrow(std::size_t i) {
    return cross_stretches<false>(i);
  }

  // The same, compiled for the wide reading: its masks' constants stay in
  // registers across the stretches.
  [[gnu::target("avx2"), gnu::noinline, gnu::flatten]] std::size_t cross_plain_wide(std::size_t i) {
    return cross_stretches<true>(i);
  }

  template <bool wide>
  [[gnu::always_inline]] std::size_t cross_stretches(std::size_t i) {
    const std::size_t start = i;
    // The two bytes after each of the 64 are looked at too.
    while (text_.size() - i >= 66) {
      const char* at = text_.data() + i;
      const StretchMasks masks = wide ? wide_stretch_masks(at) : narrow_stretch_masks(at);
      const std::uint64_t escs = masks.escs;
      // Text without sequences is crossed faster by the search for an ESC.
      if (escs == 0) break;
      // An ESC not followed by '[', or followed by "[?" (or "[t", which the
      // reading takes whole all the same). The masks of the bytes after each
      // are those of the bytes themselves, moved down: the ESCs from bit 62
      // on are never crossed, so what lies past the 64 does not count.
      const std::uint64_t marks_or_titles = masks.marks_or_titles;
      std::uint64_t others = escs & (~(masks.brackets >> 1) | marks_or_titles >> 2) & below(62);
      // Other output (links, strings) stops here as before: the designations
      // are looked for only when the first of those ESCs begins one.
      std::uint64_t designations = 0;
      if (others != 0 && designation_at(at, first_bit64(others))) {
        designations = wide ? designations_of(masks.intermediates, escs, others)
                            : designations64(at, escs, others);
        others &= ~designations;
      }
      // The last two bytes only end a sequence: the carries below stay
      // inside the 64 bits.
      std::size_t limit = others != 0 ? std::min<std::size_t>(first_bit64(others), 62) : 62;
      std::uint64_t starts = escs & ~designations & ((std::uint64_t{1} << limit) - 1);
      // A run of parameter bytes that carries to the last two bytes belongs
      // to a sequence that ends further on: it is left for the next stretch.
      std::uint64_t ends = body_ends(starts << 1, masks.parameters);
      if ((ends >> 62) != 0) {
        limit = last_bit64(starts);
        starts &= ~(std::uint64_t{1} << limit);
        ends &= (std::uint64_t{1} << 62) - 1;
      }
      // CSI 23 t is read in full: stop at the first sequence ending in 't'
      // ('?' is a parameter byte: it never ends one).
      if (const std::uint64_t titles = ends & marks_or_titles) {
        // The last sequence to begin before the first such end.
        limit = last_bit64(starts & ((titles & -titles) - 1));
      }
      if (limit == 0) break;
      i += limit;
    }
    if (i != start) state_.modes.clear();
    // Output that stops the crossing every few bytes (a full-screen program
    // setting modes and titles) would pay for a stretch at each sequence: the
    // full-screen scan's back-off puts the next try off.
    if (text_.size() - start >= 66) back_off(spans_missed_, retry_at_, start, i);
    return i;
  }

  // Whether the ESC at `at[k]`, k from 0 to 63, begins an ESC, one
  // intermediate byte and a final byte that is no ESC, which ends the run of
  // mode changes and nothing else: ESC ( B and its kin, which full-screen
  // programs write with nearly every colour. An ESC in the last four bytes
  // is left to the reading, so that no such sequence reaches the last two.
  static bool designation_at(const char* at, std::size_t k) {
    return k < 60 && is_intermediate(at[k + 1]) && !is_intermediate(at[k + 2]) && at[k + 2] != esc;
  }

  // The same for each of the ESCs `candidates` among all the ESCs `escs` of
  // the 64 bytes at `at`; the two bytes after an ESC below bit 60 are among
  // the 64. Out of line: the crossing of coloured text without them keeps
  // its registers.
  [[gnu::noinline]] static std::uint64_t designations64(const char* at, std::uint64_t escs,
                                                        std::uint64_t candidates) {
    return designations_of(intermediates64(at), escs, candidates);
  }

  // The same from the span's intermediates.
  static std::uint64_t designations_of(std::uint64_t intermediates, std::uint64_t escs,
                                       std::uint64_t candidates) {
    const std::uint64_t finals = ~(intermediates >> 2) & ~(escs >> 2);
    return candidates & intermediates >> 1 & finals & below(60);
  }
#endif

  // Reads the sequence whose ESC is at `p`, applies what it means and returns
  // the position after it, or `unfinished` when the text ends inside it.
  std::size_t sequence(std::size_t p) {
    const std::size_t n = text_.size();
    if (p + 1 == n) return unfinished;
    const char c = text_[p + 1];
    if (c == '[') return control_sequence(p);  // by far the most common
    switch (c) {
      case ']':
        return operating_system_command(p);
      case 'P':    // DCS
      case 'X':    // SOS
      case '^':    // PM
      case '_': {  // APC
        std::optional<StringEnd> end = string_end(p + 2);
        if (!end) return unfinished;
        state_.modes.clear();
        return end->end;
      }
      default:
        break;
    }
    if (is_intermediate(c)) {
      std::size_t q = p + 2;
      while (q < n && is_intermediate(text_[q])) ++q;
      if (q == n) return unfinished;
      state_.modes.clear();
      return q + 1;  // the final byte, whatever it is, belongs to the sequence
    }
    state_.modes.clear();
    return p + 2;
  }

  // A BEL, an ST, or an ESC that starts something else ends a string.
  std::optional<StringEnd> string_end(std::size_t from) const {
    const std::size_t n = text_.size();
    const std::size_t q = next_string_stop(text_.data(), from, n);
    if (q == n) return std::nullopt;
    if (text_[q] == bel) return StringEnd{q, q + 1};
    if (q + 1 == n) return std::nullopt;  // the ESC may yet be an ST
    if (text_[q + 1] == '\\') return StringEnd{q, q + 2};
    return StringEnd{q, q};
  }

  // Most control sequences (colours, cursor moves) change no watched mode and
  // no title: only where they end matters, found without reading their
  // parameters. A private one ('?' first) may be a mode change, and CSI 23 t
  // restores a title; those two are read in full.
  std::size_t control_sequence(std::size_t p) {
    const std::size_t n = text_.size();
    std::size_t q = p + 2;
    if (q < n && text_[q] == '?') return read_control_sequence(p);
    // The string's closing NUL, never a body byte, stops this at the end.
    while (is_csi_body(buffer_.data()[q])) ++q;
    if (q == n) return unfinished;
    if (text_[q] == 't') return read_control_sequence(p);
    state_.modes.clear();
    // A final byte belongs to the sequence; a cut byte does not.
    return is_final(text_[q]) ? q + 1 : q;
  }

  std::size_t read_control_sequence(std::size_t p) {
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    const std::size_t n = text_.size();
    Parameters parameters;
    parameters.may_change_modes = p + 2 < n && text_[p + 2] == '?';
    std::uint32_t value = 0;
    bool digits = false;
    bool private_mark = false;
    for (std::size_t q = p + 2; q < n; ++q) {
      const auto b = static_cast<unsigned char>(text_[q]);
      switch (csi_bytes[b]) {
        case CsiByte::digit: {
          std::uint64_t next = (digits ? std::uint64_t{value} * 10 : 0) + (b - '0');
          value = next > most ? most : static_cast<std::uint32_t>(next);
          digits = true;
          break;
        }
        case CsiByte::semicolon:
        case CsiByte::colon:
          parameters.push(digits ? value : 0);
          value = 0;
          digits = false;
          break;
        case CsiByte::question:
          private_mark = q == p + 2;
          break;
        case CsiByte::other:
          private_mark = false;
          break;
        case CsiByte::final:
          if (digits) parameters.push(value);
          if (private_mark && (b == 'h' || b == 'l')) {
            mode_change(p, q + 1, parameters, b == 'h');
          } else {
            other_control(parameters, b);
          }
          return q + 1;
        case CsiByte::cut:
          state_.modes.clear();
          return q;
      }
    }
    return unfinished;
  }

  void mode_change(std::size_t p, std::size_t end, const Parameters& parameters, bool set) {
    if (parameters.count == 0 || !parameters.all_watched) {
      state_.modes.clear();
    } else if (state_.modes.holds(parameters.watched, set)) {
      drop(p, end);
    } else {
      state_.modes.record(parameters.watched, set);
    }
  }

  void other_control(const Parameters& parameters, unsigned char final) {
    state_.modes.clear();
    // CSI 23 t restores a title saved on the terminal's title stack: the
    // terminal's title is then one the optimiser never saw.
    if (final == 't' && parameters.count > 0 && parameters.first == 23) forget_titles('0');
  }

  std::size_t operating_system_command(std::size_t p) {
    std::optional<StringEnd> end = string_end(p + 2);
    if (!end) return unfinished;
    std::string_view body = text_.substr(p + 2, end->body_end - (p + 2));
    if (char kind = title_kind(body)) {
      title(p, end->end, kind, body.substr(2));
    } else {
      state_.modes.clear();
    }
    return end->end;
  }

  // '0' (title and icon name), '1' (icon name), '2' (title), or 0 when the
  // command body sets neither.
  static char title_kind(std::string_view body) {
    if (body.size() < 2 || body[1] != ';') return 0;
    return body[0] >= '0' && body[0] <= '2' ? body[0] : 0;
  }

  void title(std::size_t p, std::size_t end, char kind, std::string_view text) {
    auto holds = [&](const std::optional<std::string>& known) { return known && *known == text; };
    const bool sets_icon = kind != '2';
    const bool sets_title = kind != '1';
    if ((!sets_icon || holds(state_.icon)) && (!sets_title || holds(state_.title))) {
      drop(p, end);
      return;
    }
    if (sets_icon) state_.icon.emplace(text);
    if (sets_title) state_.title.emplace(text);
    state_.modes.clear();
  }

  void forget_titles(char kind) {
    if (kind != '2') state_.icon.reset();
    if (kind != '1') state_.title.reset();
  }

  // The text ends inside the sequence at `p`.
  void hold_back(std::size_t p) {
    const std::size_t tail = text_.size() - p;
    if (tail <= pending_limit) {
      copy_to(p);
      state_.pending.assign(text_.substr(p));
      return;
    }
    // Too long to wait for: it goes out as it is, and the rest of it will
    // arrive as plain text. A title cut like this still changes the
    // terminal's title, to a text the optimiser never sees in full.
    state_.modes.clear();
    if (text_[p + 1] == ']') {
      if (char kind = title_kind(text_.substr(p + 2))) forget_titles(kind);
    }
    copy_to(text_.size());
  }

  // Leaves out the sequence from `p` to `end`.
  void drop(std::size_t p, std::size_t end) {
    copy_to(p);
    mark_ = end;
  }

  // Moves the kept text up to `p` back to the end of the output. Until the
  // first drop the two coincide and nothing moves.
  void copy_to(std::size_t p) {
    if (write_ != mark_) std::memmove(buffer_.data() + write_, buffer_.data() + mark_, p - mark_);
    write_ += p - mark_;
    mark_ = p;
  }

  std::string finish() {
    buffer_.resize(write_);
    return std::move(buffer_);
  }

  StreamOpt& state_;
  unsigned spans_missed_ = 0;
  std::size_t retry_at_ = 0;  // where `cross_plain` is tried next
  std::string buffer_;
  std::string_view text_;  // all of `buffer_`, as it was given
  std::size_t mark_ = 0;   // the start of the text not yet copied
  std::size_t write_ = 0;  // the end of the output, never past `mark_`
};

}  // namespace

std::string optimize(StreamOpt& state, std::string_view chunk) {
  std::string working;
  working.reserve(state.pending.size() + chunk.size());
  working.append(state.pending).append(chunk);
  state.pending.clear();
  return Pass(state, std::move(working)).run();
}

std::string optimize(StreamOpt& state, std::string&& chunk) {
  if (!state.pending.empty()) {
    chunk.insert(0, state.pending);
    state.pending.clear();
  }
  return Pass(state, std::move(chunk)).run();
}

std::string take_pending(StreamOpt& state) {
  std::string tail = std::move(state.pending);
  state.pending.clear();
  return tail;
}

}  // namespace stream_opt
