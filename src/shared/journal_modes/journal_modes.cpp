#include "shared/journal_modes/journal_modes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool is_param_byte(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

// The end of the run of digits and semicolons that starts at `from`.
std::size_t run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_param_byte(text[from])) ++from;
  return from;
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

// The first position at or after `i` that holds ESC, SO or SI (or the
// text's end), stepping over plain text sixteen bytes at a time where the
// processor compares them at once, else eight.
std::size_t skip_plain(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i escs = _mm_set1_epi8(esc);
  const __m128i outs = _mm_set1_epi8(shift_out);
  const __m128i ins = _mm_set1_epi8(shift_in);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, escs),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, outs), _mm_cmpeq_epi8(bytes, ins)));
    if (const int mask = _mm_movemask_epi8(hits)) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#else
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (has_zero(word ^ (ones * 0x1b)) || has_zero((word | ones) ^ (ones * 0x0f))) break;
  }
#endif
  while (i < text.size() && text[i] != esc && text[i] != shift_out && text[i] != shift_in) ++i;
  return i;
}

}  // namespace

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

void JournalModes::record(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    char b = text[i];
    if (b == shift_out) {
      shift = 1;
      charset = designations[1];
      ++i;
      continue;
    }
    if (b == shift_in) {
      shift = 0;
      charset = designations[0];
      ++i;
      continue;
    }
    if (b != esc) {
      i = skip_plain(text, i + 1);
      continue;
    }
    if (i + 1 >= n) return;  // a lone ESC at the end tells nothing
    char c = text[i + 1];
    // Nearly every escape in output is a control sequence: straight to it.
    if (c != '[') {
      switch (c) {
        case 'c':  // full reset
          *this = JournalModes{};
          i += 2;
          continue;
        case '8':  // restore cursor
          charset.reset();
          ++i;
          continue;
        case 'n':
        case 'o':
        case '~':
        case '}':
        case '|':
          shift = c == 'n' || c == '}' ? 2 : c == 'o' || c == '|' ? 3 : 1;
          charset = designations[shift];
          ++i;
          continue;
        case '(':
        case ')':
        case '*':
        case '+':
        case '-':
        case '.': {
          if (i + 2 >= n) {
            ++i;
            continue;
          }
          unsigned slot = c == '('                 ? 0
                          : (c == ')' || c == '-') ? 1
                          : (c == '*' || c == '.') ? 2
                                                   : 3;
          designations[slot] = text[i + 2] == 'B';
          if (slot == shift) charset = designations[slot];
          i += 2;  // the final byte is scanned as ordinary text
          continue;
        }
        default:
          ++i;
          continue;
      }
    }

    // A control sequence: ESC [ at i.
    if (i + 2 >= n) return;
    char p = text[i + 2];
    if (p == '!' && i + 3 < n && text[i + 3] == 'p') {  // soft reset
      modes.clear();
      shift = 0;
      charset = true;
      designations = {true, true, true, true};
      insert_mode = false;
      i += 4;
      continue;
    }
    if (p == '<' || p == '=' || p == '>') {
      bool alt = alt_screen_on();
      std::size_t end = run_end(text, i + 3);
      if (end < n && text[end] == 'u') {
        (alt ? alt_keys : main_keys).absorb(p, text.substr(i + 3, end - (i + 3)));
        i = end + 1;
        continue;
      }
    } else if (p == '?') {
      std::size_t end = run_end(text, i + 3);
      if (end >= n) return;
      char final = text[end];
      if (final == 'h' || final == 'l') {
        for_each_parameter(text.substr(i + 3, end - (i + 3)), [&](std::string_view parameter) {
          apply_private_mode(parameter, final == 'h');
        });
        i = end + 1;
      } else {
        i = end;
      }
      continue;
    }
    // Any other sequence: only insert mode and restore-cursor matter.
    std::size_t end = run_end(text, i + 2);
    if (end < n) {
      std::string_view run = text.substr(i + 2, end - (i + 2));
      char final = text[end];
      if (final == 'h' || final == 'l') {
        for_each_parameter(run, [&](std::string_view parameter) {
          if (parameter == "4") insert_mode = final == 'h';
        });
      } else if (final == 'u' && run.empty()) {
        charset.reset();
      }
    }
    // Its parameters hold no ESC, SO or SI: scanning resumes at the final
    // byte, which is read as plain text.
    i = end;
  }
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
