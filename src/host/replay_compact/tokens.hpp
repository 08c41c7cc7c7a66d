// Cuts terminal output into the tokens the screen model acts on: runs of
// printable text, single controls, control sequences, escape sequences and
// strings, plus the malformed and incomplete pieces the model must not guess
// about. The tokens are the tokenizer of terminal output's (`vt_tokens`), read
// from a position of a text held whole, with the format effectors as controls
// of their own (the model places the cursor by them); where its reading and
// the model's part, the model's is kept here. Sans-I/O, with no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace replay_compact::tokens {

enum class Kind : std::uint8_t {
  text,        // printable characters
  ignored,     // CAN, SUB, DEL or the first byte of a C1 control written as UTF-8
  control,     // any other C0 control but ESC
  csi,         // ESC [ ...
  osc,         // ESC ] ...
  string,      // DCS, SOS, PM or APC: ESC P, X, ^ or _ ...
  escape,      // ESC with at most one intermediate and a final byte
  malformed,   // bytes no terminal reads the same way
  incomplete,  // runs into the end of the text
};

struct Token {
  Kind kind = Kind::incomplete;
  std::size_t start = 0;
  std::size_t end = 0;
  char prefix = 0;          // csi: '<', '=', '>' or '?'; 0 when none
  char intermediate = 0;    // csi, escape: 0 when none
  char final = 0;           // csi, escape: the final byte; control: the byte itself
  std::string_view params;  // csi: the parameter bytes
  bool ascii = false;       // text: every character is printable ASCII
};

// The token that starts at `pos` (< text.size()). A text run also ends before
// `text_limit` (a grid change), unless its first character would be cut.
// Defined in tokens_next.hpp.
inline Token next(std::string_view text, std::size_t pos, std::size_t text_limit);

// The parameters of a control sequence when every one is a plain number.
struct Params {
  static constexpr std::size_t max = 32;
  // Only the first `count` are set: a sequence has one or two parameters
  // far more often than thirty-two.
  std::array<std::uint32_t, max> values;
  std::size_t count = 0;

  // The parameter at `i`, 0 when missing.
  std::uint32_t operator[](std::size_t i) const { return i < count ? values[i] : 0; }
};

// The ';'-separated decimal parameters, an empty one being 0 and each capped
// at 10,000,000, into `out`; false when any ':' occurs or there are more
// than 32.
bool simple_params(std::string_view params, Params& out);
// The same as a value; nothing when they are not all plain numbers.
inline std::optional<Params> simple_params(std::string_view params) {
  Params out;
  if (!simple_params(params, out)) return std::nullopt;
  return out;
}

// Whether the byte at `pos` would continue a text run (the run ends before
// any other byte).
bool continues_text(std::string_view text, std::size_t pos);

// One character of a text run: its code point, or `invalid` for bytes that
// are not well-formed UTF-8 (then `length` is 1).
struct Char {
  static constexpr char32_t invalid = 0xFFFFFFFF;
  char32_t code = invalid;
  std::size_t length = 1;
};

// The character at `pos`, which lies inside a text token.
Char decode(std::string_view text, std::size_t pos);

// Whether the character takes exactly one cell on every terminal a viewer may
// use; the model only places these.
bool is_single_cell(char32_t code);

}  // namespace replay_compact::tokens

#include "host/replay_compact/tokens_next.hpp"
