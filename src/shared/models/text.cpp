/*
 * Decodes, encodes, trims and lower-cases Unicode text without needing valid input. The byte-level
 * functions step through a string with decode_one, which reports either a character and its length
 * or the size of a malformed piece to step over. Lower-casing works on decoded characters instead
 * and looks them up by binary search in sorted tables, with the capital sigma settled by its
 * neighbours. There is no shared mutable state, and the string_view results point into the
 * caller's text, which must outlive them.
 */
#include "shared/models/text.hpp"

#include <algorithm>

#include "shared/codec/utf8.hpp"
#include "shared/models/lowercase_table.hpp"

namespace models::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at the start of `s` (its scalar value
// in `out`), or 0 when it is not one; `invalid` then gets how many bytes the
// one U+FFFD of that maximal invalid subpart stands for.
std::size_t decode_one(std::string_view s, char32_t& out, std::size_t& invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = codec::utf8::sequence_length(p, s.size());
  // The loops that call this remove or skip invalid bytes on failure, so they reach their end only
  // while invalid is at least 1 for non-empty input.
  invalid = n == 0 ? codec::utf8::invalid_length(p, s.size()) : 1;
  if (n == 0) return 0;
  // The bits the lead byte contributes, by sequence length.
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // For the bytes E2 82 AC, n is 3: the lead gives 0x2, the second byte makes it 0x82 and the
  // third 0x20AC.
  char32_t c = p[0] & kLeadBits[n];
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
  out = c;
  return n;
}

bool in_ranges(const unicode::CodeRange* ranges, std::size_t count, char32_t c) {
  const unicode::CodeRange* end = ranges + count;
  // Finds the first range that starts after c, so the one before it is the only range that can
  // hold c. This needs the table sorted by first and free of overlaps.
  auto it = std::upper_bound(ranges, end, c,
                             [](char32_t v, const unicode::CodeRange& r) { return v < r.first; });
  return it != ranges && c <= (it - 1)->last;
}

bool is_case_ignorable(char32_t c) {
  return in_ranges(unicode::kCaseIgnorable, unicode::kCaseIgnorableCount, c);
}

bool is_cased(char32_t c) {
  return in_ranges(unicode::kCased, unicode::kCasedCount, c);
}

// Skips case-ignorable characters from `it` on and says whether a cased
// character follows.
template <class It>
bool cased_after_ignorables(It it, It end) {
  while (it != end && is_case_ignorable(*it)) ++it;
  // Reaching the end of the text counts as no cased character.
  return it != end && is_cased(*it);
}

void append_lower(std::u32string& out, char32_t c) {
  // The special mappings come first and win over the runs; their whole replacement is appended, so
  // one character can become several.
  for (std::size_t i = 0; i < unicode::kLowerSpecialCount; ++i) {
    if (unicode::kLowerSpecials[i].from == c) {
      out.append(std::begin(unicode::kLowerSpecials[i].to),
                 std::end(unicode::kLowerSpecials[i].to));
      return;
    }
  }
  const unicode::LowerRun* begin = unicode::kLowerRuns;
  const unicode::LowerRun* end = begin + unicode::kLowerRunCount;
  auto it = std::upper_bound(begin, end, c,
                             [](char32_t v, const unicode::LowerRun& r) { return v < r.first; });
  if (it != begin) {
    const unicode::LowerRun& run = *(it - 1);
    // A stride above 1 covers alternating letters. With first 0x100, stride 2 and delta 1, 0x102
    // is at offset 2 and becomes 0x103, while 0x103 is at offset 3 and stays as it is.
    if (c <= run.last && (c - run.first) % run.stride == 0) {
      // Added as signed numbers so that a run can also map downwards.
      out.push_back(static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta));
      return;
    }
  }
  out.push_back(c);
}

}  // namespace

std::u32string decode_lossy(std::string_view bytes) {
  std::u32string out;
  // Enough for any input, since each character produced uses up at least one byte.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t c = 0;
    std::size_t invalid = 1;
    std::size_t n = decode_one(bytes, c, invalid);
    if (n == 0) {
      out.push_back(kReplacement);
      bytes.remove_prefix(invalid);
    } else {
      out.push_back(c);
      bytes.remove_prefix(n);
    }
  }
  return out;
}

// The caller must pass a scalar value, as surrogates and values above 0x10FFFF are not tested for.
// Each continuation byte takes six bits: 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool contains_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    char32_t c = 0;
    std::size_t invalid = 1;
    std::size_t n = decode_one(utf8, c, invalid);
    // Malformed bytes are stepped over and do not count as white space.
    if (n != 0 && is_white_space(c)) return true;
    utf8.remove_prefix(n == 0 ? invalid : n);
  }
  return false;
}

std::string_view trim_white_space(std::string_view utf8) {
  // Leading: decode forwards.
  while (!utf8.empty()) {
    char32_t c = 0;
    std::size_t invalid = 1;
    std::size_t n = decode_one(utf8, c, invalid);
    // A malformed byte ends the trimming too, so it stays in the result.
    if (n == 0 || !is_white_space(c)) break;
    utf8.remove_prefix(n);
  }
  // Trailing: every white-space character is 1 to 3 bytes long; try each
  // length that ends the text.
  for (bool trimmed = true; trimmed && !utf8.empty();) {
    trimmed = false;
    for (std::size_t len = 1; len <= 3 && len <= utf8.size(); ++len) {
      std::string_view tail = utf8.substr(utf8.size() - len);
      char32_t c = 0;
      std::size_t invalid = 1;
      // The decoded length must equal len, or bytes after the character would be cut off with it:
      // for a tab followed by a stray 0x80, len 2 decodes only the tab, and nothing is trimmed.
      // U+3000 (E3 80 80) fails at 1 and 2 and matches at 3.
      if (decode_one(tail, c, invalid) == len && is_white_space(c)) {
        utf8.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return utf8;
}

std::string_view first_chars(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < utf8.size(); ++i) {
    char32_t c = 0;
    std::size_t invalid = 1;
    std::size_t n = decode_one(utf8.substr(pos), c, invalid);
    // A malformed piece counts as one character, as it does in decode_lossy, and the cut does not
    // fall inside a well-formed sequence.
    pos += n == 0 ? invalid : n;
  }
  return utf8.substr(0, pos);
}

std::u32string to_lower(std::u32string_view text) {
  constexpr char32_t kCapitalSigma = 0x03A3;
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Handled before the tables because the result depends on the neighbours, which are read from
    // the original text and not from out. The reverse iterator starts just before i: with 3
    // characters and i = 2 it skips one and lands on index 1. A sigma standing alone has no cased
    // letter before it and becomes U+03C3.
    if (c == kCapitalSigma) {
      // Final sigma: a cased letter before it and none after it, looking
      // past case-ignorable characters on both sides.
      bool word_final =
          cased_after_ignorables(text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - i),
                                 text.rend()) &&
          !cased_after_ignorables(text.begin() + static_cast<std::ptrdiff_t>(i + 1), text.end());
      out.push_back(word_final ? 0x03C2 : 0x03C3);
      continue;
    }
    append_lower(out, c);
  }
  return out;
}

}  // namespace models::text
