#include "shared/journal_modes/journal_modes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "shared/byte_block/byte_block.hpp"
#include "shared/byte_block/wide.hpp"

namespace journal_modes {

namespace {

constexpr char esc = 0x1b;
constexpr char shift_out = 0x0e;
constexpr char shift_in = 0x0f;

bool is_alt_screen_mode(std::uint16_t mode) {
  return mode == 47 || mode == 1047 || mode == 1049;
}

// The DEC private modes worth restoring, with their state in a fresh
// terminal; every other mode number is ignored.
struct TrackedMode {
  std::uint16_t mode;
  bool default_set;
};
constexpr TrackedMode tracked_modes[] = {
    {1, false},    {6, false},    {7, true},     {9, false},    {25, true},    {45, false},
    {66, false},   {1000, false}, {1002, false}, {1003, false}, {1004, false}, {1005, false},
    {1006, false}, {1015, false}, {1016, false}, {2004, false},
};

const TrackedMode* find_tracked(std::uint16_t mode) {
  for (const TrackedMode& tracked : tracked_modes) {
    if (tracked.mode == mode) return &tracked;
  }
  return nullptr;
}

bool default_state(std::uint16_t mode) {
  const TrackedMode* tracked = find_tracked(mode);
  return tracked != nullptr && tracked->default_set;
}

// Digits and semicolons: the parameter bytes the journal reads.
constexpr auto param_bytes = [] {
  std::array<bool, 256> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
  table[';'] = true;
  return table;
}();

bool is_param_byte(char c) {
  return param_bytes[static_cast<unsigned char>(c)];
}

// The end of the run of digits and semicolons that starts at `from`.
std::size_t run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_param_byte(text[from])) ++from;
  return from;
}

// What the byte after ESC [ says about a control sequence: the journal's
// own sequences start with one of a few marks; parameters run on to a final
// byte; any other byte is the final byte itself.
enum class Lead : unsigned char { final, parameter, journal };
constexpr auto csi_leads = [] {
  std::array<Lead, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    if (param_bytes[c]) table[c] = Lead::parameter;
  }
  for (const char c : std::string_view("!<=>?"))
    table[static_cast<unsigned char>(c)] = Lead::journal;
  return table;
}();

// Final bytes after which a control sequence without a mark changes no
// journal: all but insert mode's 'h' and 'l' and restore-cursor's 'u' (which
// after parameters changes nothing either, but is rare enough to leave to
// `step`).
constexpr auto inert_finals = [] {
  std::array<bool, 256> table{};
  table.fill(true);
  for (const char c : std::string_view("hlu")) table[static_cast<unsigned char>(c)] = false;
  return table;
}();

// Where the control sequence at `i` ends when it cannot change a journal
// and its end is in `text`: its final byte, the place `step` would return
// without a mark. 0 for any other ESC, SO or SI, which `step` reads. Nearly
// every sequence in coloured output is such a one (ESC [ digits m), and
// telling it apart here costs less than reading it in full.
[[gnu::always_inline]] inline std::size_t inert_sequence_end(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  if (i + 2 >= n || text[i] != esc || text[i + 1] != '[') return 0;
  std::size_t end = i + 2;
  switch (csi_leads[static_cast<unsigned char>(text[end])]) {
    case Lead::journal:
      return 0;
    case Lead::parameter:
      end = run_end(text, end + 1);
      if (end >= n) return 0;
      break;
    case Lead::final:
      break;
  }
  return inert_finals[static_cast<unsigned char>(text[end])] ? end : 0;
}

// Calls `each` with every semicolon-separated parameter of `run`.
template <class F>
void for_each_parameter(std::string_view run, F each) {
  for (;;) {
    std::size_t semicolon = run.find(';');
    each(run.substr(0, semicolon));
    if (semicolon == std::string_view::npos) return;
    run.remove_prefix(semicolon + 1);
  }
}

// Where the ESCs, SOs and SIs of a text lie, 64 bytes at a time.
[[gnu::always_inline]] inline std::uint64_t specials_at(std::string_view text, std::size_t block) {
  const char* bytes = text.data() + block;
  const std::size_t count = std::min<std::size_t>(64, text.size() - block);
  std::uint64_t hits = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i escs = _mm_set1_epi8(esc);
  const __m128i outs = _mm_set1_epi8(shift_out);
  const __m128i ins = _mm_set1_epi8(shift_in);
  for (; at + 16 <= count; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i found =
        _mm_or_si128(_mm_cmpeq_epi8(chunk, escs),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, outs), _mm_cmpeq_epi8(chunk, ins)));
    hits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found))) << at;
  }
#endif
  for (; at < count; ++at) {
    const char c = bytes[at];
    if (c == esc || c == shift_out || c == shift_in) hits |= std::uint64_t{1} << at;
  }
  return hits;
}

#if defined(__SSE2__)
// The bytes that end the digits and semicolons of a control sequence in a
// way that can change a journal: insert mode's 'h' and 'l', restore-cursor's
// 'u', and the marks that lead the journal's own sequences ('!', and '<' to
// '?', which `Block::marks` finds).
inline unsigned journal_stops(const byte_block::Block& b) {
  return b.marks() | b.equal_any('h', 'l') | b.equal_any('u', '!');
}

// The ESCs among the 64 bytes at `bytes` (65 readable: the byte after the
// last is looked at too) that `inert_sequence_end` passes over: ESC '['
// with digits and semicolons up to a byte inside the 64 that is none of
// `journal_stops`. Visiting one only answers its end, and no ESC, SO or SI
// lies before that, so the walk may leave them out. Coloured output is
// mostly such sequences; all of a block's are found with a few masks and
// one addition, where reading each costs a branch per parameter byte.
// `starts` are the block's ESCs followed by '[' (none in its last two
// bytes, whose parameters lie outside: left to the reading), `body` its
// digits and semicolons, `stops` its bytes of `journal_stops`: only the
// sequences ending at one of those are looked at one by one, and coloured
// output's end in 'm' or 'K'.
[[gnu::always_inline]] inline std::uint64_t inert_of(std::uint64_t starts, std::uint64_t body,
                                                     std::uint64_t stops) {
  using namespace byte_block;
  std::uint64_t ends = body_ends(starts << 1, body);
  std::uint64_t inert = starts;
  // The last run reaches the last byte and may end further on.
  if ((ends >> 63) != 0) {
    inert &= ~(std::uint64_t{1} << last_bit64(starts));
    ends &= below(63);
  }
  for (std::uint64_t e = ends & stops; e != 0; e &= e - 1) {
    inert &= ~(std::uint64_t{1} << last_bit64(starts & below(first_bit64(e))));
  }
  return inert;
}

// A whole block of 64 as the walk sees it: its ESCs, SOs and SIs, and the
// ESCs among them that `inert_of` passes over (none unless `past`: the byte
// after the block may be read).
struct BlockHits {
  std::uint64_t specials;
  std::uint64_t inert;
};

[[gnu::always_inline]] inline BlockHits block_hits(const char* bytes, bool past) {
  using namespace byte_block;
  const std::uint64_t escs = equal64(bytes, esc);
  const std::uint64_t specials =
      escs | mask64(bytes, [](const Block& b) { return b.equal_any(shift_out, shift_in); });
  const std::uint64_t starts = past ? escs & equal64(bytes + 1, '[') & below(62) : 0;
  if (starts == 0) return {specials, 0};
  return {specials, inert_of(starts, mask64(bytes, [](const Block& b) { return b.digits_or(';'); }),
                             mask64(bytes, journal_stops))};
}

// The same, 32 bytes at a time where the processor can, with each byte's
// kind found once by a lookup of each of its half-bytes (a bit per kind and
// high half-byte, set in the entries of its low halves) rather than by a
// comparison per byte value: a block costs about a third of the
// instructions, and coloured output is read a block at a time.
namespace kinds {
constexpr std::uint8_t escape = 1;       // ESC
constexpr std::uint8_t shift = 2;        // SO, SI
constexpr std::uint8_t parameter = 4;    // digits and ';'
constexpr std::uint8_t stop_marks = 8;   // '<' to '?'
constexpr std::uint8_t stop_modes = 16;  // 'h', 'l'
constexpr std::uint8_t stop_u = 32;      // 'u'
constexpr std::uint8_t stop_bang = 64;   // '!'

struct Tables {
  std::array<std::uint8_t, 16> by_low{};
  std::array<std::uint8_t, 16> by_high{};
  constexpr void take(std::uint8_t kind, unsigned high, std::string_view lows) {
    by_high[high] |= kind;
    for (const char low : lows) by_low[static_cast<unsigned char>(low)] |= kind;
  }
};

constexpr Tables tables = [] {
  Tables t;
  t.take(escape, 0x1, "\x0b");
  t.take(shift, 0x0, "\x0e\x0f");
  t.take(parameter, 0x3, std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b", 11));
  t.take(stop_marks, 0x3, "\x0c\x0d\x0e\x0f");
  t.take(stop_modes, 0x6, "\x08\x0c");
  t.take(stop_u, 0x7, "\x05");
  t.take(stop_bang, 0x2, "\x01");
  return t;
}();
}  // namespace kinds

[[gnu::target("avx2")]] inline std::uint64_t join32(__m256i low, __m256i high) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

[[gnu::target("avx2")]] inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

[[gnu::target("avx2")]] inline __m256i table32(const std::array<std::uint8_t, 16>& entries) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data())));
}

// The kinds of the 32 bytes in `v`.
[[gnu::target("avx2")]] inline __m256i kinds32(__m256i v) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  return _mm256_and_si256(
      _mm256_shuffle_epi8(table32(kinds::tables.by_low), _mm256_and_si256(v, nibble)),
      _mm256_shuffle_epi8(table32(kinds::tables.by_high),
                          _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

// The bytes of the kind with bit `bit`: a left shift by 7 - `bit` within
// each 16 bits puts it in each byte's top bit, and only there.
template <int bit>
[[gnu::target("avx2")]] inline std::uint64_t kind64(__m256i low, __m256i high) {
  return join32(_mm256_slli_epi16(low, 7 - bit), _mm256_slli_epi16(high, 7 - bit));
}

[[gnu::target("avx2")]] BlockHits block_hits_wide(const char* bytes, bool past) {
  const __m256i low = kinds32(load32(bytes));
  const __m256i high = kinds32(load32(bytes + 32));
  const std::uint64_t escs = kind64<0>(low, high);
  const std::uint64_t specials = escs | kind64<1>(low, high);
  if (!past || escs == 0) return {specials, 0};
  const __m256i bracket = _mm256_set1_epi8('[');
  const std::uint64_t starts = escs &
                               join32(_mm256_cmpeq_epi8(load32(bytes + 1), bracket),
                                      _mm256_cmpeq_epi8(load32(bytes + 33), bracket)) &
                               byte_block::below(62);
  if (starts == 0) return {specials, 0};
  // Every kind of stop has a bit above the parameters'.
  const __m256i below_stops = _mm256_set1_epi8(kinds::stop_marks - 1);
  return {specials, inert_of(starts, kind64<2>(low, high),
                             join32(_mm256_cmpgt_epi8(low, below_stops),
                                    _mm256_cmpgt_epi8(high, below_stops)))};
}

#endif

// Calls `visit(i)` for every ESC, SO and SI of `text` in order, skipping
// those before the place the previous visit answered (always past its `i`).
// The bytes are compared 64 at a time and the block's hits walked as a
// mask, so the many short steps between the escapes of coloured output cost
// a count and a shift each. The control sequences that `inert_sequence_end`
// would pass over are left out where a block shows them all.
template <class Visit>
[[gnu::always_inline]] inline void for_each_special(std::string_view text, Visit visit) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const bool wide = byte_block::read_wide();
#endif
  std::size_t resume = 0;
  while (resume < n) {
    const std::size_t block = resume & ~std::size_t{63};
#if defined(__SSE2__)
    std::uint64_t hits = 0;
    if (n - block >= 64) {
      // A whole block: its ESCs are found once, for the walk and for the
      // colours passed over.
      const char* bytes = text.data() + block;
      const bool past = n - block > 64;
      const BlockHits found = wide ? block_hits_wide(bytes, past) : block_hits(bytes, past);
      hits = found.specials & ~found.inert & (~std::uint64_t{0} << (resume - block));
    } else {
      hits = specials_at(text, block) & (~std::uint64_t{0} << (resume - block));
    }
#else
    std::uint64_t hits = specials_at(text, block) & (~std::uint64_t{0} << (resume - block));
#endif
    resume = block + 64;
    while (hits != 0) {
      const std::size_t i = block + static_cast<std::size_t>(std::countr_zero(hits));
      resume = visit(i);
      if (resume >= block + 64) break;
      hits &= ~std::uint64_t{0} << (resume - block);
      resume = block + 64;
    }
  }
}

}  // namespace

std::size_t unfinished_start(std::string_view text) {
  const void* found = memrchr(text.data(), esc, text.size());
  if (found == nullptr) return std::string_view::npos;
  const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  const std::string_view tail = text.substr(at);
  if (tail.size() > unfinished_limit) return std::string_view::npos;
  const auto in = [](char c, char low, char high) { return c >= low && c <= high; };
  const bool unfinished =
      tail.size() == 1 ||
      (tail[1] == '[' &&
       std::all_of(tail.begin() + 2, tail.end(), [&](char c) { return in(c, 0x20, 0x3f); })) ||
      (tail.size() == 2 && in(tail[1], 0x20, 0x2f));
  return unfinished ? at : std::string_view::npos;
}

bool JournalModes::alt_screen_on() const {
  return std::any_of(modes.begin(), modes.end(), [](const auto& pair) {
    return is_alt_screen_mode(pair.first) && pair.second;
  });
}

void JournalModes::record_mode(std::uint16_t mode, bool set) {
  bool alt = is_alt_screen_mode(mode);
  std::erase_if(modes, [&](const auto& pair) {
    return alt ? is_alt_screen_mode(pair.first) : pair.first == mode;
  });
  modes.emplace_back(mode, set);
}

void JournalModes::apply_private_mode(std::string_view parameter, bool set) {
  if (parameter.empty() || parameter.size() > 5) return;
  unsigned value = 0;
  for (char c : parameter) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return;
  auto mode = static_cast<std::uint16_t>(value);
  // Leaving these restores the saved cursor, and with it an unknown charset.
  if ((mode == 1048 || mode == 1049) && !set) charset.reset();
  if (is_alt_screen_mode(mode) || find_tracked(mode) != nullptr) record_mode(mode, set);
}

// Recording visits every ESC, SO and SI of a text in order and reads each
// sequence from its first byte: no sequence swallows one of those bytes (a
// parameter run stops at them, and a byte read as plain text after a
// sequence is still looked at). A sequence that `step` does not mark
// changes no journal, whatever its state; and a text that ends early can
// only take a sequence's effect away, never give one. So a stretch of a text
// recorded earlier is recorded alike by stepping through only the places
// marked then, which is how the history's journals read cut output again
// without reading every byte of it again.
std::size_t JournalModes::step(std::string_view text, std::size_t i, bool& mark) {
  const std::size_t n = text.size();
  const char b = text[i];
  if (b != esc) {  // SO or SI
    shift = b == shift_out ? 1 : 0;
    charset = designations[shift];
    mark = true;
    return i + 1;
  }
  if (i + 1 >= n) {  // a lone ESC at the end tells nothing yet
    mark = true;
    return n;
  }
  const char c = text[i + 1];
  // Nearly every escape in output is a control sequence: straight to it.
  if (c != '[') {
    switch (c) {
      case 'c':  // full reset
        *this = JournalModes{};
        mark = true;
        return i + 2;
      case '8':  // restore cursor
        charset.reset();
        mark = true;
        break;
      case 'n':
      case 'o':
      case '~':
      case '}':
      case '|':
        shift = c == 'n' || c == '}' ? 2 : c == 'o' || c == '|' ? 3 : 1;
        charset = designations[shift];
        mark = true;
        break;
      case '(':
      case ')':
      case '*':
      case '+':
      case '-':
      case '.': {
        mark = true;
        if (i + 2 >= n) break;
        const unsigned slot = c == '('                 ? 0
                              : (c == ')' || c == '-') ? 1
                              : (c == '*' || c == '.') ? 2
                                                       : 3;
        designations[slot] = text[i + 2] == 'B';
        if (slot == shift) charset = designations[slot];
        return i + 2;  // the final byte is read as ordinary text
      }
      default:
        break;
    }
    return i + 1;  // the byte after the ESC is read as ordinary text
  }

  // A control sequence: ESC [ at i.
  if (i + 2 >= n) {
    mark = true;
    return n;
  }
  const char p = text[i + 2];
  std::size_t end = 0;
  if (p == '!') {
    if (i + 3 >= n) mark = true;  // perhaps a soft reset
    if (i + 3 < n && text[i + 3] == 'p') {
      modes.clear();
      shift = 0;
      charset = true;
      designations = {true, true, true, true};
      insert_mode = false;
      mark = true;
      return i + 4;
    }
    end = i + 2;
  } else if (p == '<' || p == '=' || p == '>') {
    const bool alt = alt_screen_on();
    end = run_end(text, i + 3);
    if (end >= n) mark = true;  // perhaps keyboard flags
    if (end < n && text[end] == 'u') {
      (alt ? alt_keys : main_keys).absorb(p, text.substr(i + 3, end - (i + 3)));
      mark = true;
      return end + 1;
    }
    // Not a keyboard sequence: read as any other below.
    end = i + 2;
  } else if (p == '?') {
    end = run_end(text, i + 3);
    if (end >= n) {
      mark = true;
      return n;
    }
    const char final = text[end];
    if (final == 'h' || final == 'l') {
      for_each_parameter(text.substr(i + 3, end - (i + 3)), [&](std::string_view parameter) {
        apply_private_mode(parameter, final == 'h');
      });
      mark = true;
      return end + 1;
    }
    return end;
  } else {
    end = run_end(text, i + 2);
  }
  // Any other sequence: only insert mode and restore-cursor matter.
  if (end >= n) {
    mark = true;
    return n;
  }
  const char final = text[end];
  if (final == 'h' || final == 'l') {
    for_each_parameter(text.substr(i + 2, end - (i + 2)), [&](std::string_view parameter) {
      if (parameter == "4") insert_mode = final == 'h';
    });
    mark = true;
  } else if (final == 'u' && end == i + 2) {
    charset.reset();
    mark = true;
  }
  // Its parameters hold no ESC, SO or SI: scanning resumes at the final
  // byte, which is read as plain text unless it is one of those.
  return end;
}

// ESC ( B (G0 is ASCII) follows most colour changes of full-screen
// programs, which reset the character set with every attribute; it is read
// here as `step` reads it, without a call.
[[gnu::always_inline]] inline std::size_t JournalModes::step_marked(std::string_view text,
                                                                    std::size_t i, bool& mark) {
  if (i + 2 < text.size() && text[i] == esc && text[i + 1] == '(') {
    designations[0] = text[i + 2] == 'B';
    if (shift == 0) charset = designations[0];
    mark = true;
    return i + 2;
  }
  return step(text, i, mark);
}

[[gnu::always_inline]] inline std::size_t JournalModes::pass(std::string_view text, std::size_t i,
                                                             bool& mark) {
  const std::size_t end = inert_sequence_end(text, i);
  return end != 0 ? end : step_marked(text, i, mark);
}

void JournalModes::record(std::string_view text) {
  bool mark = false;
  for_each_special(text, [&](std::size_t i) { return pass(text, i, mark); });
}

void JournalModes::record(std::string_view text, std::vector<std::size_t>& marks,
                          std::size_t base) {
  for_each_special(text, [&](std::size_t i) {
    bool mark = false;
    const std::size_t next = pass(text, i, mark);
    if (mark) marks.push_back(base + i);
    return next;
  });
}

void JournalModes::record_each(std::string_view text, std::vector<std::size_t>& marks,
                               std::size_t base) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c != esc && c != shift_out && c != shift_in) {
      ++i;
      continue;
    }
    bool mark = false;
    const std::size_t next = pass(text, i, mark);
    if (mark) marks.push_back(base + i);
    i = next;
  }
}

void JournalModes::record(std::string_view text, const Marks& marks) {
  record(text, 0, marks);
}

// The bytes before `held` have no marks: their specials are found by
// reading, and a sequence read there may reach past `held`, which skips only
// bytes that are no ESC, SO or SI. Every special from `held` on is then
// visited by the marks, an unmarked one changing nothing.
void JournalModes::record(std::string_view text, std::size_t held, const Marks& marks) {
  held = std::min(held, text.size());
  const std::size_t marked = text.size() - held;
  if (marks.base > marks.covered || marked > marks.covered - marks.base) {
    record(text);
    return;
  }
  bool mark = false;
  const std::string_view head = text.substr(0, held);
  for_each_special(head, [&](std::size_t i) { return pass(text, i, mark); });
  const auto first = std::lower_bound(marks.at.begin(), marks.at.end(), marks.base);
  const auto last = std::lower_bound(first, marks.at.end(), marks.base + marked);
  for (auto at = first; at != last; ++at) step_marked(text, held + (*at - marks.base), mark);
}

std::string JournalModes::render() const {
  std::string out;
  main_keys.render(out);
  bool writing = false;
  for (const auto& [mode, set] : modes) {
    if (!writing && set == default_state(mode)) continue;
    writing = true;
    out += "\x1b[?" + std::to_string(mode) + (set ? "h" : "l");
  }
  if (alt_screen_on()) alt_keys.render(out);
  return out;
}

}  // namespace journal_modes
