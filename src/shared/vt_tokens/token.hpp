// What the tokenizer of terminal output hands on: one token per text run,
// control, escape sequence, control sequence, or piece of a string. The
// grammar, in bytes (ESC is 0x1B):
//
//   text          0x20 and above except DEL, and not a C1 control written
//                 as UTF-8, and the format effectors BS, HT, LF, VT, FF
//                 and CR (0x08..0x0D); a whole run of such bytes within
//                 one chunk
//   control       one byte below 0x20 other than ESC and the format
//                 effectors, or DEL (0x7F)
//   c1            a C1 control written as UTF-8: 0xC2 then 0x80..0x9F
//   escape        ESC, intermediates 0x20..0x2F, a final byte 0x30..0x7E
//   csi           ESC '[', a private marker '<' '=' '>' '?' as its first
//                 byte only, parameter bytes 0x30..0x3B, intermediates
//                 0x20..0x2F, a final byte 0x40..0x7E
//   string_begin  ESC ']' (OSC), ESC '_' (APC), ESC 'X' (SOS), ESC '^'
//                 (PM), or ESC 'P' with a header read like a csi (DCS)
//   string_piece  body bytes of the string in progress
//   string_end    how the string ended (see `Terminator`)
//
// Any byte a sequence cannot hold (a C0 control, format effectors included,
// DEL, ESC, a byte above 0x7E, a parameter byte after an intermediate, a
// marker after the first byte) ends it before that byte as a malformed
// token, and the byte is read again from the ground state; a terminal
// follows the same bytes with the same result for every sequence the
// scanners act on, and a stray ESC cannot swallow the output after it.
//
// ':' is a parameter byte that separates the sub-parameters of one
// parameter (ESC [ 38 : 2 : 1 : 2 : 3 m is one parameter, 38, followed by
// four sub-parameters); ';' separates parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/vt_tokens/params.hpp"

namespace vt_tokens {

enum class Kind : std::uint8_t {
  text,
  control,
  c1,
  escape,
  csi,
  string_begin,
  string_piece,
  string_end,
};

enum class StringKind : std::uint8_t { none, osc, dcs, apc, sos, pm };

// How a string ended. BEL ends only an OSC string (it is body text in the
// others). `bel` and `st` tokens hold their terminator's bytes; the others
// hold none: the byte that ended the string begins the next token.
enum class Terminator : std::uint8_t {
  none,
  bel,     // BEL
  st,      // ESC '\'
  escape,  // ESC followed by anything but '\': that ESC begins a sequence
  cancel,  // CAN or SUB: a control token follows
  c1,      // a C1 control written as UTF-8: a c1 token follows
};

// A token is valid until the next call to the tokenizer that made it; its
// views point into the chunk being read or into the tokenizer's own storage.
struct Token {
  Kind kind = Kind::text;
  // The token's bytes: in the chunk when it lies in the chunk; for a token
  // begun in an earlier chunk, a copy held by the tokenizer of at most
  // `Tokenizer::carry_limit` bytes, or else only the part in this chunk
  // (then `whole()` is false).
  std::string_view raw;
  // All of the token's bytes, including those in earlier chunks.
  std::size_t length = 0;
  // The token's bytes in this chunk are [begin, end); `length - (end -
  // begin)` of its bytes came in earlier chunks.
  std::size_t begin = 0;
  std::size_t end = 0;
  // A sequence that was cut short (see the grammar above), or whose
  // intermediates or parameters overflowed what the tokenizer keeps.
  bool malformed = false;
  // control: its byte; c1: the second byte (0x80..0x9F); escape, csi and a
  // DCS string_begin: the final byte (0 when malformed before it).
  unsigned char code = 0;
  // csi and DCS header: the private marker, or 0.
  unsigned char marker = 0;
  std::string_view intermediates;  // escape, csi, DCS header
  Params params;                   // csi, DCS header
  // The string this string_begin, string_piece or string_end belongs to.
  StringKind string = StringKind::none;
  Terminator terminator = Terminator::none;  // string_end

  bool whole() const { return raw.size() == length; }
  std::size_t carried() const { return length - (end - begin); }
};

}  // namespace vt_tokens
