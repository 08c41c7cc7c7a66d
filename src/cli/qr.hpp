// The pairing link as a QR code drawn with text: two module rows per line in
// half-block characters, so the code keeps its square shape in a terminal's
// tall character cells and a phone can scan it off the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/base/result.hpp"

namespace cli::qr {

// The text's bytes as a QR code at error-correction level M, in the smallest
// version that holds them, with a quiet zone of 4 modules on every side; one
// module per character column, the upper module of a pair as the top half of
// a character and the lower one as its bottom half.
//
// Not inverted (a terminal): the dark modules are drawn, and every line is
// wrapped in black-on-white 24-bit colour so the code reads the same on a
// dark or a light theme. Inverted (a file or a pipe): the light modules,
// quiet zone included, are drawn and no escape sequence is written; the
// reader's light-on-dark view then shows the code the right way round.
//
// The lines carry no line feed. A failure when the text cannot be encoded
// (empty, or too long for any QR code).
base::Result<std::vector<std::string>> render(std::string_view text, bool invert);

}  // namespace cli::qr
