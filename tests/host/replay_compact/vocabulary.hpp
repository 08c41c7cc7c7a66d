// Pieces of output random tests of the compaction are made of: programs
// that come and go on the alternate screen, save and restore the cursor,
// reset the terminal, draw, scroll, set attributes, modes and character sets
// and print on the main screen.
#pragma once

#include <string_view>

namespace replay_compact::testing {

inline constexpr std::string_view output_vocabulary[] = {
    "\x1b[?1049h",
    "\x1b[?1049l",
    "\x1b[?47h",
    "\x1b[?47l",
    "\x1b[?1047l",
    "\x1b[?1048h",
    "\x1b[?1048l",
    "\x1b[2J",
    "\x1b[K",
    "\x1b[1J",
    "\x1b[31m",
    "\x1b[0m",
    "\x1b[1;4m",
    "\x1b[39;49m",
    "\r\n",
    "\n",
    "\b",
    "\t",
    "\x1b[2P",
    "\x1b[3@",
    "\x1b[2X",
    "\x1b[2L",
    "\x1b[M",
    "\x1b[S",
    "\x1b[2;4r",
    "\x1b[r",
    "\x1b[?6h",
    "\x1b[?6l",
    "\x1b[?7l",
    "\x1b[?7h",
    "\x1b[3b",
    "\x1b"
    "7",
    "\x1b"
    "8",
    "\x1b[s",
    "\x1b[u",
    "\x1b"
    "M",
    "\x1b"
    "c",
    "\x1b[!p",
    "\x1b(0",
    "\x1b(B",
    "\x1b[?25l",
    "\x1b[?25h",
    "\x1b[?1000h",
    "\x1b[?1000l",
    "\x1b[4h",
    "\x1b[4l",
    "\x1b]0;t\x07",
    "ab",
    "xyz",
    "\xe2\x94\x80",
    "\xc3\xa9",
    "\xf0\x9f\x98\x80",
    "\x1b[H",
    "\x1b[2;3H",
};

}  // namespace replay_compact::testing
