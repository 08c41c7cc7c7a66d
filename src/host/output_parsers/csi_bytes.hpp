// What a byte does inside a control sequence (after ESC '['), for the
// scanners of session output that read a sequence's parameters: the
// full-screen scan and the stream optimiser read the same bytes, each
// taking from the classes what it needs (':' splits a parameter for one
// and is one more parameter byte for the other).
#pragma once

#include <array>
#include <cstdint>

namespace output_parsers {

enum class CsiByte : std::uint8_t {
  digit,      // 0-9: part of a parameter
  semicolon,  // ';': ends a parameter
  colon,      // ':': ends a sub-parameter
  question,   // '?': the private mark
  other,      // the rest of 0x20..0x3F
  final,      // 0x40..0x7E: ends the sequence and names it
  cut,        // controls, DEL and above: the sequence ends before it
};

inline constexpr std::array<CsiByte, 256> csi_bytes = [] {
  std::array<CsiByte, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    if (b >= '0' && b <= '9') {
      table[b] = CsiByte::digit;
    } else if (b == ';') {
      table[b] = CsiByte::semicolon;
    } else if (b == ':') {
      table[b] = CsiByte::colon;
    } else if (b == '?') {
      table[b] = CsiByte::question;
    } else if (b >= 0x20 && b <= 0x3f) {
      table[b] = CsiByte::other;
    } else if (b >= 0x40 && b <= 0x7e) {
      table[b] = CsiByte::final;
    } else {
      table[b] = CsiByte::cut;
    }
  }
  return table;
}();

}  // namespace output_parsers
