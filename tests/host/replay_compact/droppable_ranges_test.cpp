/*
 * Runs short terminal outputs through droppable_ranges, cuts out the returned ranges with
 * keep_outside and compares the text that is left with the expected text. Tables of cases pass
 * through run, which hands each text to kept for a single screen size, while kept_with_grids
 * serves outputs whose size changes midway. Offsets into the output count bytes, so the position
 * of a frame in a case's text is part of that case. Expected texts show which drawing the screen
 * model may forget and which it must hold on to because some cell, line, cursor or mode still
 * depends on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/replay_compact/carets.hpp"
#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact {
namespace {

using replay_compact::testing::carets;
using replay_compact::testing::esc;

// The circumstances of one replay. Cases fill it by position, so the order of the fields matters:
// Call{2, 1, 16, 0} is a 2 x 1 screen with a prefix of 16 bytes and a since of 0.
struct Call {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  // Byte offset where a prefix ends. Nothing inside it is dropped, but what it draws still counts
  // towards the state of the screen.
  std::uint64_t prefix_len = 0;
  // Byte offset before which nothing is dropped; a text or sequence that straddles it stays whole.
  std::uint64_t since = 0;
  Options options{};
};

// The text a replay keeps, checking the shape of the ranges on the way.
std::string kept(std::string_view caret_text, const Call& call = {}) {
  // One "^" becomes one ESC byte, so an offset counted in the caret text is also right for the
  // text that is read.
  std::string text = esc(caret_text);
  const GridAt grid{0, call.cols, call.rows};
  // The single grid applies from byte 0 and is passed as a view of a local, which lives until the
  // call returns.
  std::vector<Range> ranges =
      droppable_ranges(text, call.prefix_len, call.since, {&grid, 1}, call.options);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LT(ranges[i].start, ranges[i].end);
    EXPECT_LE(ranges[i].end, text.size());
    if (i > 0) {
      // Strictly less, so two ranges that merely touch fail too: {0, 2} and {2, 4} have to come
      // back as {0, 4}.
      EXPECT_LT(ranges[i - 1].end, ranges[i].start) << "unsorted or unmerged";
    }
  }
  return carets(keep_outside(text, 0, text.size(), ranges));
}

// A case that leaves out its call gets the 80 x 24 default, on which a short text never fills a
// row; cases about complete redraws therefore name a small screen.
struct Case {
  std::string_view name;
  std::string_view text;
  std::string_view kept;
  Call call{};
};

// A failure reports the line inside this loop, whichever case it came from, so the name is what
// identifies the case.
void run(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(kept(c.text, c.call), c.kept) << c.name;
}

// A 2 x 1 screen: two characters fill it, so frames are short.
constexpr Call tiny{2, 1};

// In the last case "ab" goes though nothing overwrites it, because the reset throws away the
// alternate screen it was drawn on; "xy" and "cd" then land on the main screen and stay.
TEST(ReplayCompactDroppable, MainScreenTextIsNeverDropped) {
  run({
      {"plain", "hello^[1;1Hworld\r\n^[31mred^[0m", "hello^[1;1Hworld\r\n^[31mred^[0m"},
      {"redrawn", "^[1;1Hab^[1;1Hcd", "^[1;1Hab^[1;1Hcd", tiny},
      {"between sessions", "^[?1049h^[?1049lab^[1;1Hcd^[1;1Hef^[?1049h",
       "^[?1049h^[?1049lab^[1;1Hcd^[1;1Hef^[?1049h", tiny},
      {"after a reset", "^[?1049h^[1;1Hab^cxy^[1;1Hcd", "^[?1049h^cxy^[1;1Hcd", tiny},
  });
}

TEST(ReplayCompactDroppable, RedrawnFramesGo) {
  run({
      {"one session", "^[?1049h^[1;1H^[31mhello^[0m^[?1049l", "^[?1049h^[0m^[?1049l"},
      {"last frame stays", "^[?1049h^[1;1Hab^[1;1Hcd^[1;1Hef", "^[?1049h^[1;1Hef", tiny},
      {"left with 1049", "^[?1049h^[1;1Hab^[1;1Hcd^[?1049lmain", "^[?1049h^[?1049lmain", tiny},
      {"left with 47 keeps the last epoch", "^[?47h^[1;1Ha^[1;2Hb^[1;1Hcd^[1;1He^[1;2Hf^[?47l",
       "^[?47h^[1;2Hf^[?47l", tiny},
      {"left with 1047", "^[?1047h^[1;1Hab^[1;1Hcd^[?1047l", "^[?1047h^[1;1Hcd^[?1047l", tiny},
      {"half overwritten stays", "^[?1049h^[1;1Hab^[1;2Hc", "^[?1049h^[1;1Hab^[1;2Hc", tiny},
      {"erased display", "^[?1049h^[1;1Hab^[H^[2J", "^[?1049h^[H^[2J", tiny},
      {"erased line", "^[?1049h^[1;1Hab^[1;1H^[K", "^[?1049h^[1;1H^[K", tiny},
      {"line owner left by a line feed stays", "^[?1049h^[1;1Ha\n^[1;1Hab^[2;1Hcd",
       "^[?1049h^[1;1Ha\n^[1;1Hab^[2;1Hcd", Call{2, 2}},
      {"line owner replaced", "^[?1049h^[1;1Ha\n^[1;1Hab^[2;1H^[2K", "^[?1049h^[1;1Hab^[2;1H^[2K",
       Call{2, 2}},
      {"a line scrolled off the top stays", "^[?1049h^[1;1Hab^[2;1Hcd\n^[1;1Hxy^[2;1Hzw",
       "^[?1049h^[1;1Hab^[2;1Hcd\n^[1;1Hxy^[2;1Hzw", Call{2, 2}},
      {"the saved cursor's epoch stays", "^[?1049h^[1;1Hab^7^[1;1Hcd^[1;1Hef^[?1049l",
       "^[?1049h^[1;1Hab^7^[?1049l", tiny},
      {"moved content keeps its writer", "^[?1049h^[1;1Hab^[2;1Hcd^[1;1H^[M",
       "^[?1049h^[2;1Hcd^[1;1H^[M", Call{2, 2}},
      {"shifted content keeps its writer", "^[?1049h^[1;1Hab^[1;1H^[@", "^[?1049h^[1;1Hab^[1;1H^[@",
       tiny},
      {"shifted content redrawn", "^[?1049h^[1;1Hab^[1;1H^[@^[1;1Hxy", "^[?1049h^[1;1Hxy", tiny},
      {"partly erased", "^[?1049h^[1;1Hab^[1;2H^[X", "^[?1049h^[1;1Hab^[1;2H^[X", tiny},
      {"a wrapped line's state stays", "^[?1049h^[1;1Habcd^[2;1Hxy^[1;1Hzw",
       "^[?1049h^[1;1Habcd^[2;1Hxy^[1;1Hzw", Call{2, 2}},
      {"wrapped line redrawn whole", "^[?1049h^[1;1Habcd^[1;1Hwxyz", "^[?1049h^[1;1Hwxyz",
       Call{2, 2}},
  });
}

// A setting goes once later ones override all of it with nothing drawn under it in between. A list
// such as 1000;2004 needs both modes overridden, and one unclassified member keeps the whole list.
// Between two texts at least one sequence stays, so that cutting never joins the texts into one
// run; a cursor placement between them already does this, and then the mode may go.
TEST(ReplayCompactDroppable, OverriddenAttributesAndModesGo) {
  run({
      {"attributes", "^[?1049h^[1;1H^[1m^[31m^[0m^[32mab", "^[?1049h^[1;1H^[0m^[32mab"},
      {"drawing in between", "^[?1049h^[1;1H^[31mab^[32mcd", "^[?1049h^[1;1H^[31mab^[32mcd"},
      {"direct colour is not covered by a palette colour", "^[?1049h^[1;1H^[38;2;1;2;3m^[31mab",
       "^[?1049h^[1;1H^[38;2;1;2;3m^[31mab"},
      {"palette colour covered by a direct one", "^[?1049h^[1;1H^[31m^[38;2;1;2;3mab",
       "^[?1049h^[1;1H^[38;2;1;2;3mab"},
      {"unknown attributes go", "^[?1049h^[1;1H^[10m^[0mab", "^[?1049h^[1;1H^[0mab"},
      {"oversized sequence overrides nothing",
       "^[?1049h^[1;1H^[31m^[0;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;mab",
       "^[?1049h^[1;1H^[31m^[0;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;mab"},
      {"input mode", "^[?1049h^[?1000h^[?1000l^[?2004h", "^[?1049h^[?1000l^[?2004h"},
      {"mode list", "^[?1049h^[?1000;2004h^[?1000l^[?2004l", "^[?1049h^[?1000l^[?2004l"},
      {"unclassified mode in the list", "^[?1049h^[?1000;1005h^[?1000l",
       "^[?1049h^[?1000;1005h^[?1000l"},
      {"modify other keys", "^[?1049h^[>4;1m^[>4;2m", "^[?1049h^[>4;2m"},
      {"a barrier ends the chain", "^[?1049h^[?1000h^[s^[?1000l", "^[?1049h^[?1000h^[s^[?1000l"},
      {"texts stay apart", "^[?1049h^[1;1Hab^[?1000hcd^[?1000l",
       "^[?1049h^[1;1Hab^[?1000hcd^[?1000l"},
      {"texts stay apart from REP", "^[?1049h^[1;1Hab^[?1000h^[3b^[?1000l",
       "^[?1049h^[1;1Hab^[?1000h^[3b^[?1000l"},
      {"the last of several between texts stays", "^[?1049h^[1;1Hab^[?1000h^[?1000lcd^[?1000h",
       "^[?1049h^[1;1Hab^[?1000lcd^[?1000h"},
      {"not between texts", "^[?1049h^[1;1Hab^[?1000h^[2;1Hcd^[?1000l",
       "^[?1049h^[1;1Hab^[2;1Hcd^[?1000l"},
  });
}

// Most cases have one thing the model cannot place, and drawing that a redraw would otherwise
// release stays. Counterparts mark the borders: "é" is followed but "ā" is not, and "a" repeated
// once fills the two cells while repeated five times it would need six. Turning new-line mode off
// explicitly makes the line feed predictable, so that the redrawn text goes.
TEST(ReplayCompactDroppable, WhatCannotBeFollowedStays) {
  run({
      {"unknown cursor", "^[?1049hab^[1;1Hcd^[1;1Hef", "^[?1049hab^[1;1Hef", tiny},
      {"in the single-cell set", "^[?1049h^[1;1H\xc3\xa9^[1;1Hab", "^[?1049h^[1;1Hab", tiny},
      {"outside Latin-1", "^[?1049h^[1;1H\xc4\x81^[1;1Hab", "^[?1049h^[1;1H\xc4\x81^[1;1Hab", tiny},
      {"emoji", "^[?1049h^[1;1H\xf0\x9f\x98\x80^[1;1Hab", "^[?1049h^[1;1H\xf0\x9f\x98\x80^[1;1Hab",
       tiny},
      {"wide", "^[?1049h^[1;1H\xe4\xb8\xad^[1;1Hab", "^[?1049h^[1;1H\xe4\xb8\xad^[1;1Hab", tiny},
      {"no-break space", "^[?1049h^[1;1H\xc2\xa0^[1;1Hab", "^[?1049h^[1;1H\xc2\xa0^[1;1Hab", tiny},
      {"ASCII under line drawing", "^[?1049h^(0^[1;1Hq^[1;1Hab", "^[?1049h^(0^[1;1Hq^[1;1Hab",
       tiny},
      {"line drawing shifted out", "^[?1049h^)0\x0e^[1;1Hq\x0f^[1;1Hab",
       "^[?1049h^)0\x0e^[1;1Hq\x0f^[1;1Hab", tiny},
      {"back to ASCII", "^[?1049h^(0^(B^[1;1Hq^[1;1Hab", "^[?1049h^(0^(B^[1;1Hab", tiny},
      {"insert mode", "^[?1049h^[4h^[1;1Hq^[1;1Hab", "^[?1049h^[4h^[1;1Hq^[1;1Hab", tiny},
      {"origin mode editing", "^[?1049h^[?6h^[1;1Hq^[K^[?6l^[1;1Hab",
       "^[?1049h^[?6h^[1;1Hq^[K^[?6l^[1;1Hab", tiny},
      {"scroll region unknown", "^[?1049h^[2;1H^[L^[1;1Hab", "^[?1049h^[2;1H^[L^[1;1Hab", tiny},
      {"cursor lost before an erase", "^[?1049h^[3g^[1;1Hab^[1;1H\t^[K^[1;1Hcd",
       "^[?1049h^[3g^[1;1Hab^[1;1H\t^[K^[1;1Hcd", tiny},
      {"selective erase", "^[?1049h^[1;1Hab^[?K^[1;1Hcd", "^[?1049h^[1;1Hab^[?K^[1;1Hcd", tiny},
      {"huge repeat", "^[?1049h^[1;1Ha^[5b^[1;1Hcd", "^[?1049h^[1;1Ha^[5b^[1;1Hcd", tiny},
      {"repeat within bounds", "^[?1049h^[1;1Ha^[1b^[1;1Hcd", "^[?1049h^[1;1Hcd", tiny},
      {"tab stop set", "^[?1049h^[1;1Ha^Hb^[1;1Hcd", "^[?1049h^[1;1Ha^Hb^[1;1Hcd", tiny},
      {"line feed with new-line mode unknown", "^[?1049h^[1;1Ha\r\nb^[1;1Hcd^[2;1Hef",
       "^[?1049h^[1;1Ha\r\nb^[1;1Hcd^[2;1Hef", Call{2, 2}},
      {"line feed with new-line mode off", "^[?1049h^[20l^[1;1Ha\r\nb^[1;1Hcd^[2;1H^[2K",
       "^[?1049h^[20l^[1;1Hcd^[2;1H^[2K", Call{2, 2}},
      {"whole scroll-back cleared", "^[?1049h^[1;1Hab^[3J^[1;1Hcd", "^[?1049h^[1;1Hab^[3J^[1;1Hcd",
       tiny},
  });
}

// After a wide character the screen is loose: a cell next to a write is
// taken over by the writer, which then holds the cell's former owner. A run
// of text takes over the cell after its last character the same way.
TEST(ReplayCompactDroppable, LooseCellsNextToRunsAreTakenOver) {
  // In the first case "x" in column 4 also takes over loose column 3. "yy" in columns 1 and 2 then
  // takes column 3 from "x" and so holds it, even after "zz" covers columns 3 and 4. In the second
  // case "zz" comes first and replaces "x" in both columns, so "yy" has nothing of it left to take
  // over.
  constexpr Call row8{8, 1};
  run({
      {"after a run, held by the run", "^[?1049h\xe4\xb8\xad^[1;4Hx^[1;5Hw^[1;1Hyy^[1;3Hzz",
       "^[?1049h\xe4\xb8\xad^[1;4Hx^[1;5Hw^[1;1Hyy^[1;3Hzz", row8},
      {"overwritten before the run", "^[?1049h\xe4\xb8\xad^[1;4Hx^[1;5Hw^[1;3Hzz^[1;1Hyy",
       "^[?1049h\xe4\xb8\xad^[1;5Hw^[1;3Hzz^[1;1Hyy", row8},
      {"a run that wraps", "^[?1049h\xe4\xb8\xad^[1;4Hx^[1;5Hw^[1;1Hyyyyyyyyyy^[1;1Hzzzzzzzz",
       "^[?1049h\xe4\xb8\xad^[1;4Hx^[1;5Hw^[1;1Hyyyyyyyyyy^[1;1Hzzzzzzzz", row8},
      {"a run ending at the last column", "^[?1049h\xe4\xb8\xad^[2;2Hx^[1;7Hyyyy^[1;7Hzzzz",
       "^[?1049h\xe4\xb8\xad^[2;2Hx^[1;7Hyyyy^[1;7Hzzzz", Call{8, 2}},
      {"no loose cell: a plain redraw", "^[?1049h^[1;1Habcd^[1;1Hwxyz", "^[?1049h^[1;1Hwxyz",
       Call{4, 1}},
  });
}

// Runs of every length from every column, on the first and the last row
// (where the cells end), over a screen drawn before and over a loose one: a
// run redrawn whole goes, one redrawn but for its last cell stays, and on a
// loose screen a run with a cell after it takes that cell over and stays.
TEST(ReplayCompactDroppable, RunsOfEveryLengthAndColumn) {
  constexpr unsigned width = 13;
  constexpr Call screen{width, 2};
  for (unsigned row = 1; row <= 2; ++row) {
    for (unsigned col = 0; col < width; ++col) {
      // The bound keeps each run inside its row, so wrapping plays no part here: from column 12
      // only a single character is tried.
      for (unsigned n = 1; col + n <= width; ++n) {
        // The loop counts columns from 0, the cursor sequence from 1.
        const std::string at = "^[" + std::to_string(row) + ";" + std::to_string(col + 1) + "H";
        const std::string first = at + std::string(n, 'a');
        const std::string whole = at + std::string(n, 'b');
        // For n = 1 this is a bare cursor placement that writes nothing, so the first run has to
        // stay.
        const std::string short_by_one = at + std::string(n - 1, 'b');
        const std::string where =
            std::to_string(row) + "," + std::to_string(col) + "+" + std::to_string(n);
        EXPECT_EQ(kept("^[?1049h" + first + whole, screen), "^[?1049h" + whole) << where;
        EXPECT_EQ(kept("^[?1049h" + first + short_by_one, screen),
                  "^[?1049h" + first + short_by_one)
            << where;
        // A wide character leaves every cell loose.
        const std::string loose = "^[?1049h^[1;1H\xe4\xb8\xad";
        // False only for a run that fills the row, col 0 with n 13, which has no cell beside it to
        // take over. A run from column 3 with n 10 ends at the edge but still has a cell before
        // it, so the redraw takes that cell from the first run and holds it.
        const bool binds = col + n < width || col > 0;
        EXPECT_EQ(kept(loose + first + whole, screen), loose + (binds ? first : "") + whole)
            << "loose " << where;
      }
    }
  }
}

// Rows that one operation gives a single owner (scrolled, inserted, deleted
// or erased whole), then written again in part or whole: the mover keeps
// the rows' writers, a partial write keeps the rest of the row's owner, and
// a whole redraw lets the erasing go.
TEST(ReplayCompactDroppable, RowsMovedOrErasedWholeThenWrittenAgain) {
  // In the first case the line feed at the bottom of the region pushes "abc" out and moves "def"
  // to row 2. "abc" goes, while "def" and the line feed stay even after both rows are redrawn. An
  // erase of the whole line likewise stays under "xyz", as it owns the line as well as its cells;
  // erasing three characters owns just the cells and goes.
  constexpr Call square{3, 3};
  run({
      {"scrolled in a region, redrawn whole",
       "^[?1049h^[2;3r^[2;1Habc^[3;1Hdef^[3;1H\n^[2;1Hxyz^[3;1Hqrs",
       "^[?1049h^[2;3r^[3;1Hdef^[3;1H\n^[2;1Hxyz^[3;1Hqrs", square},
      {"scrolled in a region, one cell redrawn", "^[?1049h^[2;3r^[2;1Habc^[3;1Hdef^[3;1H\n^[2;2Hx",
       "^[?1049h^[2;3r^[3;1Hdef^[3;1H\n^[2;2Hx", square},
      {"scrolled twice", "^[?1049h^[2;3r^[2;1Habc^[3;1H\n\n^[3;1Hxyz^[2;1Hqrs",
       "^[?1049h^[2;3r^[3;1H\n\n^[3;1Hxyz^[2;1Hqrs", square},
      {"line erased, redrawn whole", "^[?1049h^[1;1Habc^[1;1H^[2K^[1;1Hxyz",
       "^[?1049h^[1;1H^[2K^[1;1Hxyz", square},
      {"line erased, one cell redrawn", "^[?1049h^[1;1Habc^[1;1H^[2K^[1;2Hq",
       "^[?1049h^[1;1H^[2K^[1;2Hq", square},
      {"erased from its start, one cell written, erased again",
       "^[?1049h^[1;1Habc^[1;1H^[K^[1;2Hq^[1;1H^[K", "^[?1049h^[1;1H^[K", square},
      {"characters erased across the row", "^[?1049h^[1;1Habc^[1;1H^[3X^[1;1Hxyz",
       "^[?1049h^[1;1Hxyz", square},
      {"line inserted, all redrawn",
       "^[?1049h^[1;1Habc^[2;1Hdef^[2;1H^[L^[1;1Hxyz^[2;1Huvw^[3;1Hrst",
       "^[?1049h^[2;1Hdef^[2;1H^[L^[1;1Hxyz^[2;1Huvw^[3;1Hrst", square},
      {"line deleted, one cell redrawn", "^[?1049h^[1;1Habc^[2;1Hdef^[1;1H^[M^[1;1Hx",
       "^[?1049h^[2;1Hdef^[1;1H^[M^[1;1Hx", square},
  });
}

// "ab" was already replaced by "cd" before the breaker, so it still goes. "cd" and "ef" stay
// although later frames cover them, since nothing after the breaker is followed.
TEST(ReplayCompactDroppable, GivingUpKeepsEverythingAfter) {
  // Control bytes that cancel or are not followed, a C1 control, controls and a second ESC inside
  // a sequence, colons in parameters, and a string cut off by a cancel.
  const std::string_view breakers[] = {
      "\x7f", "\x18", "\x1a", "\xc2\x9b", "^[1\x01H", "^^[", "^[?1:2h", "^[1:1H", "^]0;t\x18",
  };
  for (std::string_view breaker : breakers) {
    std::string text = "^[?1049h^[1;1Hab^[1;1Hcd" + std::string(breaker) + "^[1;1Hef^[1;1Hgh";
    std::string expected = "^[?1049h^[1;1Hcd" + std::string(breaker) + "^[1;1Hef^[1;1Hgh";
    EXPECT_EQ(kept(text, tiny), expected) << carets(std::string(breaker));
  }
  // An unfinished sequence at the end ends the text without giving up on it.
  EXPECT_EQ(kept("^[?1049h^[1;1Hab^[1;1Hcd^[1;1", tiny), "^[?1049h^[1;1Hcd^[1;1");
}

TEST(ReplayCompactDroppable, SinceAndPrefix) {
  // The screen is entered in bytes 0 to 8 and the frames start at 8, 16 and 24, each a placement
  // of 6 bytes and 2 characters. An offset of 15 thus falls inside "ab" and 9 inside the first
  // placement.
  const std::string_view text = "^[?1049h^[1;1Hab^[1;1Hcd^[1;1Hef";
  run({
      {"since the second frame", text, "^[?1049h^[1;1Hab^[1;1Hef", Call{2, 1, 0, 16}},
      {"since inside the first text", text, "^[?1049h^[1;1Hab^[1;1Hef", Call{2, 1, 0, 15}},
      {"since inside the first position", text, "^[?1049h^[1;1H^[1;1Hef", Call{2, 1, 0, 9}},
      {"prefix holding the first frame", text, "^[?1049h^[1;1Hab^[1;1Hef",
       Call{2, 1, 16, 0, {.full = true}}},
      // A partial replay's prefix enters a screen the model never saw drawn.
      {"screen entered in a partial prefix", text, "^[?1049h^[1;1Hab^[1;1Hcd^[1;1Hef",
       Call{2, 1, 8, 0, {.full = false}}},
      {"after a reset the screen is known again", "^[?1049h^c^[?1049h^[1;1Hab^[1;1Hcd",
       "^[?1049h^c^[?1049h^[1;1Hcd", Call{2, 1, 8, 0, {.full = false}}},
      {"charset unknown", "^[?1049h^[1;1Hab^[1;1Hcd", "^[?1049h^[1;1Hab^[1;1Hcd",
       Call{2, 1, 0, 0, {.charset = std::nullopt}}},
      {"insert mode at the start", "^[?1049h^[1;1Hab^[1;1Hcd", "^[?1049h^[1;1Hab^[1;1Hcd",
       Call{2, 1, 0, 0, {.insert_mode = true}}},
  });
}

// Like kept, but with several sizes, each in force from its byte offset on; the shape of the
// ranges is not checked here.
std::string kept_with_grids(std::string_view caret_text, std::vector<GridAt> grids) {
  std::string text = esc(caret_text);
  return carets(keep_outside(text, 0, text.size(), droppable_ranges(text, 0, 0, grids, {})));
}

TEST(ReplayCompactDroppable, GridChanges) {
  // "^[?1049h^[1;1Hab" is 16 bytes: the grid changes just after it.
  const std::string_view session = "^[?1049h^[1;1Hab^[1;1Hcde^[1;1Hfgh^[1;1Hijk";
  EXPECT_EQ(kept_with_grids(session, {{0, 2, 1}, {16, 3, 1}}), "^[?1049h^[1;1Hab^[1;1Hijk")
      << "what showed before the change stays; after widening the model follows again";
  // Frames of three characters never reach column 4, which stays loose after the change.
  EXPECT_EQ(kept_with_grids(session, {{0, 2, 1}, {16, 4, 1}}), session)
      << "cells no frame writes stay loose and hold every frame";
  EXPECT_EQ(kept_with_grids(session, {{0, 4, 1}, {16, 3, 1}}), session)
      << "after narrowing nothing goes";
  // The change at 16 comes just before the first session is left, so its "ab" stays. The second
  // session starts on the new size and drops "cd" as usual.
  EXPECT_EQ(
      kept_with_grids("^[?1049h^[1;1Hab^[?1049l^[?1049h^[1;1Hcd^[1;1Hef", {{0, 3, 1}, {16, 2, 1}}),
      "^[?1049h^[1;1Hab^[?1049l^[?1049h^[1;1Hef")
      << "a new session after narrowing is followed again";
  EXPECT_EQ(kept_with_grids(session, {{0, 3, 1}, {16, 3, 1}}), "^[?1049h^[1;1Hijk")
      << "the same size changes nothing";
  EXPECT_EQ(kept_with_grids("^[?1049h^[1;1Ha^[1;1Hb", {{0, 0, 0}}), "^[?1049h^[1;1Hb")
      << "zero counts as one";
  EXPECT_EQ(kept_with_grids(session, {{0, 60000, 60000}}), session) << "too big to follow";
  // A size that changes among plain lines before a session is the one the
  // session is followed at.
  const std::string lines_then_session = "y\r\ny\r\n" + std::string(session);
  // The session starts at byte 6. The offsets lie after the first "y", at the start of the second
  // line and after the second "y", so the change falls both within a line and between lines.
  for (const std::uint64_t at : {1, 3, 4}) {
    EXPECT_EQ(kept_with_grids(lines_then_session, {{0, 60000, 60000}, {at, 3, 1}}),
              "y\r\ny\r\n^[?1049h^[1;1Hijk")
        << at;
    // The reverse order: the session now runs at the size that is too big, so all of it stays.
    EXPECT_EQ(kept_with_grids(lines_then_session, {{0, 3, 1}, {at, 60000, 60000}}),
              lines_then_session)
        << at;
  }
  // A text run is cut at the change, which applies before the rest of it.
  EXPECT_EQ(kept_with_grids("^[?1049h^[1;1Habc^[1;1Hxyz", {{0, 3, 1}, {16, 4, 1}}),
            "^[?1049h^[1;1Habc^[1;1Hxyz");
}

// Checks the cutting alone, with ranges written by hand.
TEST(ReplayCompactKeepOutside, RangesReachingBeyondEitherEnd) {
  const std::string_view text = "0123456789";
  // Ends are exclusive, so bytes 0, 1, 4, 8 and 9 go and "23567" is left; the last range runs past
  // the 10 bytes of the text.
  const std::vector<Range> ranges{{0, 2}, {4, 5}, {8, 12}};
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::string_view kept;
  };
  // A window may begin or end inside a range: 1 to 9 cuts the first and last range in two and
  // still gives "23567". An end of 99 is held to the text's own end, and a window wholly inside a
  // range gives an empty text.
  const Case cases[] = {
      {0, 10, "23567"}, {1, 9, "23567"}, {3, 6, "35"}, {5, 8, "567"},
      {4, 5, ""},       {9, 10, ""},     {2, 4, "23"}, {0, 99, "23567"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keep_outside(text, c.start, c.end, ranges), c.kept) << c.start << ".." << c.end;
  }
  EXPECT_EQ(keep_outside(text, 3, 7, {}), "3456");
}

}  // namespace
}  // namespace replay_compact
