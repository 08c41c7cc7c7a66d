/*
 * Tests text for valid UTF-8 or copies it with repairs; both walks skip ASCII runs, step over
 * valid sequences and part ways only where `sequence_length` answers 0.
 */
#include "shared/codec/utf8.hpp"

namespace codec::utf8 {

std::size_t invalid_length(const unsigned char* p, std::size_t left) {
  std::size_t n = detail::expected_length(p[0]);
  // E2 82 41 answers 2, so one U+FFFD covers the cut character and the 41 is read afresh; ED A0
  // answers 1.
  if (n <= 1 || left < 2 || !detail::second_byte_ok(p[0], p[1])) return 1;
  std::size_t i = 2;
  while (i < n && i < left && (p[i] & 0xC0) == 0x80) ++i;
  return i;
}

bool is_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      i += ascii_run(p + i, text.size() - i);
      continue;
    }
    std::size_t n = sequence_length(p + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_lossy(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      i += ascii_run(p + i, text.size() - i);
      continue;
    }
    std::size_t n = sequence_length(p + i, text.size() - i);
    if (n > 0) {
      i += n;
      continue;
    }
    // Valid bytes wait from `run` on and go out in one append, here or after the loop.
    out.append(text.data() + run, i - run);
    out += "\xEF\xBF\xBD";
    i += invalid_length(p + i, text.size() - i);
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace codec::utf8
