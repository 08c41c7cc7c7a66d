// What a whole replay leaves out for a pane that keeps a given scrollback:
// plain lines up to just after a CR LF followed by enough plain CR LFs,
// and nothing once a scroll region, a switch of screens or a C1 control was
// seen.
#include "host/replay_compact/scrolled_past.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace replay_compact {
namespace {

// Returns a std::string rather than a view so that the table can join it with literals on either
// side using +. A count of zero gives an empty string.
std::string repeated(std::string_view line, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line;
  return out;
}

// One call's worth of input: the text and the height of the grid it was written on. The height
// counts twice in what is kept: with a scrollback of 3, 3 rows keep 3 + 2 * 3 = 9 CR LFs and 5
// rows keep 13.
struct GridText {
  std::string text;
  std::uint16_t rows;
};

// texts and kept pair up by index and need the same length, since the vectors are compared whole.
// The texts of a case go through one reader in order, so a sequence begun in one can end in the
// next.
struct ScrollCase {
  const char* name;
  std::vector<GridText> texts;
  std::vector<std::string> kept;
};

// A scrollback of 3 lines on a grid of 2 rows keeps 3 + 2 * 2 = 7 CR LFs.
TEST(ScrolledPast, LeavesOutPlainLinesBeyondTheScrollbackAndTwoScreens) {
  // The expected tail at 2 rows. With "x\r\n" before it there are eight CR LFs, and the cut falls
  // after the first, which has seven behind it. In y7 alone the first has only six behind it, so
  // nothing goes.
  const std::string y7 = repeated("y\r\n", 7);
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\x9b" and "5A" written together would be read as one number too large for a char.
  const ScrollCase cases[] = {
      {"lines after a prompt and its colours",
       {{"\x1b[0m$ yes\r\n" + repeated("y\r\n", 20), 2}},
       {"\x1b[0m" + y7}},
      {"exactly the lines kept", {{y7, 2}}, {y7}},
      {"one line more", {{"x\r\n" + y7, 2}}, {y7}},
      {"a line's start without its end",
       {{"\x1b[1mhalf a line" + repeated("y\r\n", 8) + "no end", 2}},
       {"\x1b[1m" + y7 + "no end"}},
      {"each run of plain lines on its own",
       {{repeated("a\r\n", 10) + "\x1b[31m" + repeated("b\r\n", 9), 2}},
       {repeated("a\r\n", 7) + "\x1b[31m" + repeated("b\r\n", 7)}},
      {"line feeds without a carriage return before them cut nowhere",
       {{repeated("y\n", 20), 2}},
       {repeated("y\n", 20)}},
      {"bare line feeds do not count",
       {{"a\r\n" + repeated("b\n", 4) + repeated("c\r\n", 7), 2}},
       {repeated("b\n", 4) + repeated("c\r\n", 7)}},
      {"characters beyond ASCII are plain",
       {{repeated("\xc3\xa9\xe2\x82\xac\r\n", 9), 2}},
       {repeated("\xc3\xa9\xe2\x82\xac\r\n", 7)}},
      {"more rows keep more lines", {{repeated("y\r\n", 20), 5}}, {repeated("y\r\n", 13)}},
      {"a scroll region stops it",
       {{"\x1b[1;2r" + repeated("y\r\n", 20), 2}},
       {"\x1b[1;2r" + repeated("y\r\n", 20)}},
      {"a region reset stops it too",
       {{"\x1b[r" + repeated("y\r\n", 20), 2}},
       {"\x1b[r" + repeated("y\r\n", 20)}},
      {"the alternate screen stops it",
       {{"\x1b[?1049h" + repeated("y\r\n", 20), 2}},
       {"\x1b[?1049h" + repeated("y\r\n", 20)}},
      {"a screen switch among other modes stops it",
       {{"\x1b[?25;47h" + repeated("y\r\n", 20), 2}},
       {"\x1b[?25;47h" + repeated("y\r\n", 20)}},
      {"a restore of saved modes stops it",
       {{"\x1b[?1049r" + repeated("y\r\n", 20), 2}},
       {"\x1b[?1049r" + repeated("y\r\n", 20)}},
      {"other modes do not",
       {{"\x1b[?2004h\x1b[4h" + repeated("y\r\n", 20), 2}},
       {"\x1b[?2004h\x1b[4h" + y7}},
      {"a C1 control stops it",
       {{"\xc2\x9b"
         "5A" +
             repeated("y\r\n", 20),
         2}},
       {"\xc2\x9b"
        "5A" +
        repeated("y\r\n", 20)}},
      {"a region in a title does not",
       {{"\x1b]0;[1;2r\x07" + repeated("y\r\n", 20), 2}},
       {"\x1b]0;[1;2r\x07" + y7}},
      {"a region after a title ended by ESC \\ does",
       {{"\x1b]0;t\x1b\\\x1b[1;2r" + repeated("y\r\n", 20), 2}},
       {"\x1b]0;t\x1b\\\x1b[1;2r" + repeated("y\r\n", 20)}},
      {"lines before a scroll region are left out, those after are not",
       {{repeated("a\r\n", 10) + "\x1b[1;2r" + repeated("b\r\n", 10), 2}},
       {repeated("a\r\n", 7) + "\x1b[1;2r" + repeated("b\r\n", 10)}},
      {"a region cut between two grids' texts still stops it",
       {{"\x1b[1;", 2}, {"2r" + repeated("y\r\n", 20), 2}},
       {"\x1b[1;", "2r" + repeated("y\r\n", 20)}},
      {"a C1 control cut between two texts still stops it",
       {{"y\r\n\xc2", 2},
        {"\x9b"
         "5A" +
             repeated("y\r\n", 20),
         2}},
       {"y\r\n\xc2",
        "\x9b"
        "5A" +
            repeated("y\r\n", 20)}},
      {"a character cut between two texts is not",
       {{"\xc3", 2}, {"\xa9" + repeated("y\r\n", 20), 2}},
       {"\xc3", "\xa9" + repeated("y\r\n", 7)}},
      {"each grid's text keeps its own rows' lines",
       {{repeated("a\r\n", 20), 2}, {repeated("b\r\n", 20), 3}},
       {repeated("a\r\n", 7), repeated("b\r\n", 9)}},
  };
  for (const ScrollCase& c : cases) {
    // A new reader for each case, because a scroll region or screen switch seen in one case would
    // stop the cutting in the next.
    ScrolledPast reader(3);
    std::vector<std::string> kept;
    std::size_t before = 0, after = 0;
    for (const GridText& text : c.texts) {
      // leave_out shortens the string it is given, so it works on a copy and the table stays as
      // written.
      std::string t = text.text;
      before += t.size();
      reader.leave_out(t, text.rows);
      // Has to be read before the move below, which gives the string's contents away.
      after += t.size();
      kept.push_back(std::move(t));
    }
    EXPECT_EQ(kept, c.kept) << c.name;
    // left_out adds up bytes over all calls: for 20 lines at 2 rows and 20 at 3, 13 and 11 lines
    // of 3 bytes go, 72 in total.
    EXPECT_EQ(reader.left_out(), before - after) << c.name;
  }
}

}  // namespace
}  // namespace replay_compact
