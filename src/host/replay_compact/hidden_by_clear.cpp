// The bytes of output a later clear of the alternate screen hides, found by
// reading sequences only, without a screen.
//
// A program that stays on the alternate screen and clears it now and then
// makes everything drawn before its last clear invisible: the clear wipes
// every cell, the cursor position that follows it does not depend on where
// the cursor was. What outlives the clear is terminal state, which lives in
// sequences a reader can recognise one at a time: attributes (the clear
// itself paints with the background in force), character sets, modes, the
// scroll region, titles. So those stay, drawing goes, and the screen model
// then reads only what follows the clear. Where a sequence's effect would
// reach past the clear through the cursor or the cells (a cursor save, a tab
// stop, a screen left without restoring the cursor, a reset) or is not
// recognised, reading stops and only clears found before it count.
#include "host/replay_compact/hidden_by_clear.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "host/replay_compact/finals.hpp"
#include "host/replay_compact/replay_compact.hpp"
#include "host/replay_compact/tokens.hpp"
#include "shared/byte_block/byte_block.hpp"
#include "shared/vt_tokens/ground.hpp"

namespace replay_compact {

namespace {

using tokens::Kind;
using tokens::Token;

// What a token does for the state past a clear, read on the alternate
// screen.
enum class Role : unsigned char {
  draws,       // cells and cursor only: goes
  keeps,       // state a replay needs, or an effect on nothing the clear leaves: stays
  attributes,  // SGR: stays unless a later one resets every attribute
  designates,  // a character set into G0..G3: stays unless a later one replaces it
  screen,      // a switch of screens, read apart
  stops,       // its effect may outlive the clear in a way not followed here
};

Role csi_role(const Token& token) {
  const char f = token.final;
  if (token.prefix == 0 && token.intermediate == 0) {
    if (f == 'm') return Role::attributes;
    // Erasing saved lines reaches past the screen.
    if (f == 'J' && token.params.find('3') != std::string_view::npos) return Role::keeps;
    if (finals::is_screen_final(f)) return Role::draws;
    // Tab stops at the cursor, cursor saves (or margins), tab clears.
    if (f == 'g' || f == 's' || f == 'u' || f == 'W') return Role::stops;
    return Role::keeps;
  }
  if (token.prefix == '?' && token.intermediate == 0) {
    if (f == 'h' || f == 'l') return Role::screen;
    if (f == 'J' || f == 'K') return Role::draws;  // selective erase
    if (f == 'r' || f == 's') return Role::stops;  // saved private modes
    return Role::keeps;
  }
  if (token.prefix == 0 && token.intermediate == ' ' && (f == '@' || f == 'A')) return Role::draws;
  if (token.prefix == 0 && token.intermediate == '\'' && (f == '}' || f == '~')) {
    return Role::draws;
  }
  // Soft reset, conformance level, protected attribute.
  if (token.intermediate == '!' || token.intermediate == '"') return Role::stops;
  return Role::keeps;
}

// The intermediates that designate a character set, in the order of the G
// slot each fills: 94-character sets into G0..G3, then 96-character sets
// into G1..G3.
constexpr std::string_view designators = "()*+-./";

unsigned slot(char intermediate) {
  const std::size_t at = designators.find(intermediate);
  return at < 4 ? static_cast<unsigned>(at) : static_cast<unsigned>(at - 3);
}

Role escape_role(const Token& token) {
  if (token.intermediate != 0) {
    // Otherwise line sizes, alignment, coding systems, C1 forms.
    return designators.find(token.intermediate) != std::string_view::npos ? Role::designates
                                                                          : Role::stops;
  }
  switch (token.final) {
    case 'D':
    case 'E':
    case 'M':
      return Role::draws;
    case '=':
    case '>':
    case '\\':
    case 'n':
    case 'o':
    case '|':
    case '}':
    case '~':
      return Role::keeps;
    default:  // cursor saves, tab stops, resets, single shifts, the rest
      return Role::stops;
  }
}

Role role(std::string_view text, const Token& token) {
  switch (token.kind) {
    case Kind::text:
      return Role::draws;
    case Kind::control: {
      const auto b = static_cast<unsigned char>(token.final);
      return b >= 0x08 && b <= 0x0d ? Role::draws : Role::keeps;
    }
    case Kind::csi:
      return csi_role(token);
    case Kind::escape:
      return escape_role(token);
    case Kind::osc:
      return Role::keeps;
    case Kind::string:
      // A device control string asks or sets state (capabilities, keys,
      // fonts) or draws at the cursor, which the clear wipes; the other
      // strings may place what no cell holds.
      return text[token.start + 1] == 'P' ? Role::keeps : Role::stops;
    default:  // lone C1 or CAN, malformed bytes
      return Role::stops;
  }
}

// Whether an SGR's parameters start by resetting every attribute.
bool resets_attributes(std::string_view params) {
  std::size_t i = 0;
  while (i < params.size() && params[i] == '0') ++i;
  return i == params.size() || params[i] == ';';
}

// Its parameters are read only when a clear is next to it.
bool is_cup(const Token& token) {
  return token.kind == Kind::csi && token.prefix == 0 && token.intermediate == 0 &&
         (token.final == 'H' || token.final == 'f');
}

bool is_clear(const Token& token) {
  return token.kind == Kind::csi && token.prefix == 0 && token.intermediate == 0 &&
         token.final == 'J' && token.params == "2";
}

// The bytes a text run may start with, as the tokenizer reads it with the
// format effectors as text (0xC2 only when no C1 control follows).
constexpr auto starts_text = [] {
  std::array<bool, 256> table{};
  for (unsigned b = 0; b < 256; ++b)
    table[b] = (b >= 0x20 && b != 0x7f) || (b >= 0x08 && b <= 0x0d);
  return table;
}();

// Positions fit in 32 bits: a cut is a few megabytes at most, and a text
// past that is not read.
constexpr std::uint32_t never = ~std::uint32_t{0};

// A token that stays unless a later one, starting at `overridden`, made it
// go; plain stretches that stay come joined.
// Left uninitialised until written: the list's room is reused.
struct Kept {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t overridden;  // `never` when nothing did
  bool joins;                // a plain stretch, which the next one may join
};

// An attribute change or designation still in force, read quickly: listed
// as `Kept` only once a clear is found after it. One overridden before that
// can never stay: either the clear found last remains the one that counts,
// and the token lies after it, or a later one is found, after the override.
// A full-screen program overrides nearly every colour within a frame, so
// the list holds a few tokens a frame rather than one every few bytes.
struct Pending {
  std::uint32_t start = 0;
  std::uint32_t end = 0;        // 0: none
  std::uint32_t index = never;  // in the list, once listed
};

// Each thread (a session's output thread) keeps its list from one cut to the
// next: read token by token, a full-screen program's cut of 256 KiB lists
// about 512 KiB, and a fresh list each time paid more for its new pages than
// for reading the cut.
// A list that grew past this (bytes) is let go after its cut.
constexpr std::size_t max_kept_bytes = 1u << 20;

// The list of tokens that stay, in room that outlives it: entries are
// written before they are read, so the room is never cleared, and it grows
// out of line (a full-screen program's output adds an entry every few bytes).
class KeptList {
 public:
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  Kept& add() {
    if (size_ == capacity_) reallocate(capacity_ * 2 + 16);
    return items_[size_++];
  }
  Kept& operator[](std::size_t i) { return items_[i]; }
  const Kept& operator[](std::size_t i) const { return items_[i]; }
  Kept& back() { return items_[size_ - 1]; }
  std::size_t room_bytes() const { return capacity_ * sizeof(Kept); }
  void release() {
    items_.reset();
    capacity_ = 0;
    size_ = 0;
  }

 private:
  [[gnu::noinline]] void reallocate(std::size_t n) {
    auto more = std::make_unique_for_overwrite<Kept[]>(n);
    std::copy_n(items_.get(), size_, more.get());
    items_ = std::move(more);
    capacity_ = n;
  }

  std::unique_ptr<Kept[]> items_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One past the last clear's bytes (ESC [ 2 J) in `text`, 0 when there is
// none. Only a clear or the placement right after one can make the clear
// that counts, so reading stops once a token starts past that point: what
// follows takes no part in the ranges before the clear.
// Searched for by its final byte, far rarer in output than ESC: a program
// that does not clear costs one quick pass over the text.
std::size_t last_clear_end(std::string_view text) {
  constexpr std::string_view clear = "\x1b[2J";
  // An empty view may have no bytes behind it, which memrchr must not see.
  for (std::size_t end = text.size(); end != 0;) {
    const void* found = memrchr(text.data(), clear.back(), end);
    if (found == nullptr) return 0;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    if (at + 1 >= clear.size() && text.substr(at + 1 - clear.size(), clear.size()) == clear) {
      return at + 1;
    }
    end = at;
  }
  return 0;
}

class Reader {
 public:
  Reader(std::string_view text, bool alt_screen, KeptList& kept, bool quick)
      : text_(text), alt_(alt_screen), quick_(quick), kept_(kept) {
    kept_.clear();
  }

  std::vector<Range> run() {
    const std::size_t n = text_.size();
    if (n >= never) return {};
    const std::size_t bound = quick_ ? last_clear_end(text_) : n;
    if (bound == 0) return {};
    // Read token by token, a full-screen program's output lists about one
    // token in eight bytes (colours and character sets).
    if (!quick_) kept_.reserve(bound / 8 + 16);
    Token token;
    for (std::size_t pos = 0; pos <= bound && pos < n;) {
      token.kind = Kind::incomplete;
      if (alt_ && quick_) {
        pos = skim(pos, bound, token);
        if (pos > bound || pos >= n) break;
      }
      if (token.kind == Kind::incomplete) token = tokens::next(text_, pos, n + 4);
      if (token.kind == Kind::incomplete || !read(token)) break;
      place(alt_ ? placement(token) : Placed::none, token.start, token.end, token.params);
      pos = token.end;
    }
    return result();
  }

 private:
  static constexpr std::size_t none = ~std::size_t{0};

  // The clear or absolute cursor placement just read, ending at
  // `placed_end_`.
  enum class Placed : unsigned char { none, cursor, clear };

  static Placed placement(const Token& token) {
    return is_clear(token) ? Placed::clear : is_cup(token) ? Placed::cursor : Placed::none;
  }

  // A clear and a cursor placed absolutely, next to each other: the screen
  // after them owes nothing to any cell or position before. Any other token
  // between the two leaves `placed_end_` short of the second.
  [[gnu::always_inline]] void place(Placed now, std::size_t start, std::size_t end,
                                    std::string_view params) {
    if (now == Placed::cursor) cursor_params_ = params;
    if (now != Placed::none && placed_ != Placed::none && now != placed_ && placed_end_ == start &&
        tokens::simple_params(cursor_params_)) {
      clear_at_ = placed_start_;
      if (quick_) list_pending();
    }
    placed_ = now;
    placed_start_ = start;
    placed_end_ = end;
  }

  static std::uint32_t pos32(std::size_t pos) { return static_cast<std::uint32_t>(pos); }

  Kept& add() { return kept_.add(); }

  // Where the parameter bytes (0x30 to 0x3B) from `from` end, `limit` at
  // the latest. A colour has two or three: sixteen bytes looked at at once
  // cost less than a byte at a time (about six instructions a byte).
  static std::size_t params_end(const unsigned char* p, std::size_t from, std::size_t limit,
                                std::size_t n) {
    std::size_t end = from;
#if defined(__SSE2__)
    if (from + byte_block::Block::size <= n) {
      const byte_block::Block block(reinterpret_cast<const char*>(p + from));
      const unsigned others = ~(block.digits_or(';') | block.equal(':')) & 0xffffu;
      if (others != 0) return from + byte_block::first_bit(others);
      end += byte_block::Block::size;
    }
#endif
    while (end < limit && static_cast<unsigned char>(p[end] - '0') <= ';' - '0') ++end;
    return end;
  }

  // The tokens that make up most of a full-screen program's output, read
  // in one loop on the alternate screen as `read` and `place` read the
  // tokenizer's tokens, with the tokenizer's own readings of text and
  // parameters: text with its line ends and other format effectors, which
  // only draw and are passed over up to the next ESC or control; colours
  // (ESC [, fewer than 32 parameter bytes, m); the designation of G0 (ESC (
  // and a final byte); the cursor and editing functions, placements and
  // clears among them. Reads from `pos` (a token's start) while
  // `pos <= bound` and returns where it stopped: the end of the text, past
  // `bound`, or the start of a token the general reading takes. Another
  // control sequence with no intermediate and fewer than 32 parameter bytes
  // (a mode) is then read into `csi` as the tokenizer reads it, rather than
  // twice.
  std::size_t skim(std::size_t pos, std::size_t bound, Token& csi) {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    const std::size_t stop = std::min(bound + 1, n);
    while (pos < stop) {
      const unsigned char b = p[pos];
      if (b != 0x1b) {
        // What the tokenizer reads as text and format effectors up to the
        // next control; a run that the end of the text cuts is read apart.
        if (!starts_text[b] || (b == 0xc2 && vt_tokens::detail::c2_stops(p, pos, n))) return pos;
        const std::size_t end = vt_tokens::detail::text_end(p, pos + 1, n);
        if (end == n) return pos;
        pos = end;
        continue;
      }
      if (pos + 2 >= n) return pos;
      if (p[pos + 1] != '[') {
        if (p[pos + 1] != '(' || p[pos + 2] < 0x30 || p[pos + 2] > 0x7e) return pos;
        hold_designation(0, pos, pos + 3);
        pos += 3;
        continue;
      }
      std::size_t from = pos + 2;
      const unsigned char prefix =
          static_cast<unsigned char>(p[from] - '<') <= '?' - '<' ? p[from] : 0;
      from += prefix != 0;
      // Parameter bytes, fewer than 32 of them.
      const std::size_t limit = std::min(n, from + vt_tokens::detail::max_params);
      const std::size_t end = params_end(p, from, limit, n);
      if (end == limit || p[end] < 0x40 || p[end] > 0x7e) return pos;
      const unsigned char final = p[end];
      if (prefix == 0 && final == 'm') {
        // Most colours start with a digit other than 0.
        std::size_t zeros = from;
        if (p[from] == '0') {
          while (zeros < end && p[zeros] == '0') ++zeros;
        }
        hold_attribute(pos, end + 1, zeros == end || p[zeros] == ';');
        pos = end + 1;
        continue;
      }
      const std::string_view params(text_.data() + from, end - from);
      if (prefix == 0) {
        if (final == 'H' || final == 'f') {
          place(Placed::cursor, pos, end + 1, params);
          pos = end + 1;
          continue;
        }
        if (final == 'J') {
          if (params == "2") {
            place(Placed::clear, pos, end + 1, params);
            pos = end + 1;
            continue;
          }
        } else if (finals::is_screen_final(static_cast<char>(final))) {
          pos = end + 1;
          continue;
        }
      }
      csi.kind = Kind::csi;
      csi.start = pos;
      csi.end = end + 1;
      csi.prefix = static_cast<char>(prefix);
      csi.intermediate = 0;
      csi.final = static_cast<char>(final);
      csi.params = params;
      csi.ascii = false;
      return pos;
    }
    return pos;
  }

  // An attribute change [start, end), which first resets every attribute
  // when `resets`.
  void attribute(std::size_t start, std::size_t end, bool resets) {
    if (quick_) {
      hold_attribute(start, end, resets);
      return;
    }
    if (resets) {
      for (std::size_t i : attributes_) kept_[i].overridden = pos32(start);
      attributes_.clear();
    }
    attributes_.push_back(kept_.size());
    add() = {pos32(start), pos32(end), never, false};
  }

  // A designation [start, end) of the set in G slot `slot`.
  void designate(unsigned slot, std::size_t start, std::size_t end) {
    if (quick_) {
      hold_designation(slot, start, end);
      return;
    }
    std::size_t& designation = designations_[slot];
    if (designation != none) kept_[designation].overridden = pos32(start);
    designation = kept_.size();
    add() = {pos32(start), pos32(end), never, false};
  }

  // The same, read quickly: held until a clear is found after them.
  [[gnu::always_inline]] void hold_attribute(std::size_t start, std::size_t end, bool resets) {
    if (resets) {
      for (std::size_t i = 0; i < group_listed_; ++i) {
        kept_[group_[i].index].overridden = pos32(start);
      }
      group_size_ = 0;
      group_listed_ = 0;
    }
    // Grown out of line: a colour is read every dozen bytes or so.
    if (group_size_ == group_.size()) grow_group();
    group_[group_size_++] = {pos32(start), pos32(end), never};
  }
  [[gnu::always_inline]] void hold_designation(unsigned slot, std::size_t start, std::size_t end) {
    Pending& designation = designated_[slot];
    if (designation.index != never) kept_[designation.index].overridden = pos32(start);
    designation = {pos32(start), pos32(end), never};
  }

  // Lists the attribute changes and designations still in force that are
  // not listed yet: when a clear is found, before which they all lie, and
  // when the alternate screen is left, after which nothing overrides them.
  // The list is then no longer in order.
  void list_pending() {
    for (std::size_t i = group_listed_; i < group_size_; ++i) list(group_[i]);
    group_listed_ = group_size_;
    for (Pending& designation : designated_) {
      if (designation.end != 0 && designation.index == never) list(designation);
    }
  }
  [[gnu::noinline]] void grow_group() {
    group_.resize(group_.size() * 2 + 16);
  }
  void list(Pending& pending) {
    pending.index = static_cast<std::uint32_t>(kept_.size());
    add() = {pending.start, pending.end, never, false};
    in_order_ = false;
  }

  // False when reading must stop before `token`.
  bool read(const Token& token) {
    if (!alt_) {
      if (!main_screen(token)) return false;
      keep(token);
      return true;
    }
    switch (role(text_, token)) {
      case Role::draws:
        return true;
      case Role::keeps:
        keep(token);
        return true;
      case Role::attributes:
        attribute(token.start, token.end, resets_attributes(token.params));
        return true;
      case Role::designates:
        designate(slot(token.intermediate), token.start, token.end);
        return true;
      case Role::screen:
        if (!switch_screen(token)) return false;
        keep(token);
        return true;
      case Role::stops:
        return false;
    }
    return false;
  }

  void keep(const Token& token) {
    keep(pos32(token.start), pos32(token.end));
  }
  void keep(std::uint32_t start, std::uint32_t end) {
    if (kept_.size() != 0 && kept_.back().joins && kept_.back().end == start) {
      kept_.back().end = end;
    } else {
      add() = {start, end, never, true};
    }
  }

  // On the main screen everything stays; only a way onto the alternate
  // screen is looked for.
  bool main_screen(const Token& token) {
    if (token.kind != Kind::csi || token.prefix != '?' || token.intermediate != 0 ||
        token.final != 'h') {
      return true;
    }
    return switch_screen(token);
  }

  // DEC private modes. A switch of screens stays, and everything before it
  // that the switch may save or show again stays with it.
  bool switch_screen(const Token& token) {
    const std::optional<tokens::Params> params = tokens::simple_params(token.params);
    if (!params) return false;
    bool switches = false;
    for (std::size_t i = 0; i < params->count; ++i) {
      // Column mode clears and resizes; left and right margins change what
      // a cursor save means.
      if ((*params)[i] == 3 || (*params)[i] == 69) return false;
      switches = switches || finals::is_alt_screen_mode((*params)[i]);
    }
    if (!switches) return true;
    if (params->count != 1) return false;
    const std::uint32_t mode = (*params)[0];
    const bool set = token.final == 'h';
    if (!alt_) {
      alt_ = set && mode != 1048;
      return true;
    }
    // A cursor saved here, or left here for the main screen, holds a
    // position drawing decided.
    if (mode == 1048) return false;
    if (set) return mode != 1049;
    if (mode != 1049) return false;
    if (quick_) list_pending();
    attributes_.clear();
    designations_.fill(none);
    group_size_ = 0;
    group_listed_ = 0;
    designated_.fill({});
    alt_ = false;
    return true;
  }

  // What lies before the clear outside the tokens that stay there: sorted
  // and merged by construction once the list is in order.
  std::vector<Range> result() {
    std::vector<Range> out;
    if (!clear_at_) return out;
    if (!in_order_) {
      std::sort(&kept_[0], &kept_[0] + kept_.size(),
                [](const Kept& a, const Kept& b) { return a.start < b.start; });
    }
    const std::uint64_t end = *clear_at_;
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const Kept& kept = kept_[i];
      if (kept.start >= end) break;
      if (kept.overridden < end) continue;
      if (kept.start > pos) out.push_back({pos, kept.start});
      pos = kept.end;
    }
    if (pos < end) out.push_back({pos, end});
    return out;
  }

  std::string_view text_;
  bool alt_;
  bool quick_;
  std::optional<std::uint64_t> clear_at_;
  Placed placed_ = Placed::none;
  std::size_t placed_start_ = 0;
  std::size_t placed_end_ = 0;
  std::string_view cursor_params_;
  KeptList& kept_;
  // On the alternate screen: the attribute changes since the last reset of
  // every attribute, the last designation of each set (indices in `kept_`).
  std::vector<std::size_t> attributes_;
  std::array<std::size_t, 4> designations_{none, none, none, none};
  // The same read quickly: each is listed only once a clear is found after
  // it, the first `group_listed_` of the attribute changes. The first
  // `group_size_` entries of `group_` are in use.
  std::vector<Pending> group_;
  std::size_t group_size_ = 0;
  std::size_t group_listed_ = 0;
  std::array<Pending, 4> designated_{};
  bool in_order_ = true;
};

}  // namespace

namespace {

std::vector<Range> read_hidden(std::string_view text, bool alt_screen, bool quick) {
  thread_local KeptList kept;
  std::vector<Range> hidden = Reader(text, alt_screen, kept, quick).run();
  if (kept.room_bytes() > max_kept_bytes) kept.release();
  return hidden;
}

}  // namespace

std::vector<Range> hidden_by_clear(std::string_view text, bool alt_screen) {
  return read_hidden(text, alt_screen, true);
}

namespace detail {

std::vector<Range> hidden_by_clear_token_by_token(std::string_view text, bool alt_screen) {
  return read_hidden(text, alt_screen, false);
}

}  // namespace detail

}  // namespace replay_compact
