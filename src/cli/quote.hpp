// A word the user typed, shown back inside a message as a string literal, so
// that an unknown command word is unmistakable ("frobnicate" is not a
// command) and cannot move the cursor, recolour or reorder the terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Double quotes around the text, with \" \\ \0 \t \r \n and \u{hex} for
// every other control or invisible formatting character; a byte that is not
// UTF-8 is written as \x followed by two hex digits.
std::string quoted(std::string_view text);

}  // namespace cli
