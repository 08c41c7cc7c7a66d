// Cutting control lines: split anywhere, the exact length limit, refusals
// that come before an over-long line is held whole.
#include "shared/control/line_reader.hpp"

#include <gtest/gtest.h>

#include "shared/control/protocol.hpp"

namespace {

using control::LineReader;

// Feeds a whole stream in pieces; the lines, then "!<error>" or "<last>".
std::vector<std::string> lines_of(std::string_view stream, std::size_t piece) {
  LineReader reader;
  std::vector<std::string> out;
  std::string inbox;
  // One put() may stop at a line's end with bytes left over, so the loop runs until both the
  // stream and the inbox are empty, and a new piece is cut only once the inbox is used up.
  while (!stream.empty() || !inbox.empty()) {
    if (inbox.empty()) {
      inbox.assign(stream.substr(0, piece));
      stream.remove_prefix(inbox.size());
    }
    inbox.erase(0, reader.put(inbox));
    if (reader.state() == LineReader::State::line) {
      out.push_back(reader.take_line());
    } else if (reader.state() != LineReader::State::need_more) {
      out.push_back("!" + std::string(LineReader::error_text(reader.state())));
      // A reader that has refused takes no more bytes, so going on would loop forever on the same
      // inbox.
      return out;
    }
  }
  if (auto last = reader.finish()) out.push_back(*last);
  // finish() can end in a refusal instead of a line, so the state is looked at once more.
  if (reader.state() != LineReader::State::need_more && reader.state() != LineReader::State::line) {
    out.push_back("!" + std::string(LineReader::error_text(reader.state())));
  }
  return out;
}

TEST(LineReader, SplitAtEveryOffsetGivesTheSameLines) {
  // With pieces of 1 byte the two bytes of \xC3\xA9 arrive in separate calls; at 28 the whole
  // stream arrives at once. Blank lines and the carriage return must come through unchanged.
  std::string stream = "{\"a\":1}\n\n  \r\n{\"b\":\"\xC3\xA9\"}\nlast";
  std::vector<std::string> expected{"{\"a\":1}\n", "\n", "  \r\n", "{\"b\":\"\xC3\xA9\"}\n",
                                    "last"};
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    EXPECT_EQ(lines_of(stream, piece), expected) << piece;
  }
}

TEST(LineReader, TheLongestLineIsServedOneByteMoreIsNot) {
  // The limit counts the line feed: max_line - 1 letters plus the feed just fit, while max_line
  // letters plus the feed are one byte over.
  std::string longest(control::max_line - 1, 'x');
  longest += '\n';
  auto lines = lines_of(longest + "next\n", 65536);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), control::max_line);
  EXPECT_EQ(lines[1], "next\n");

  std::string over(control::max_line, 'x');
  over += '\n';
  EXPECT_EQ(lines_of(over, 65536), std::vector<std::string>{"!line too long"});

  // A last line without its line feed may use the whole limit.
  EXPECT_EQ(lines_of(std::string(control::max_line, 'y'), 65536).at(0).size(), control::max_line);
}

TEST(LineReader, RefusesAnOverlongLineWithoutHoldingIt) {
  LineReader reader;
  // The same chunk is offered again and again without a line feed, so only the length can end the
  // loop.
  std::string chunk(65536, 'x');
  std::size_t taken = 0;
  while (reader.state() == LineReader::State::need_more) taken += reader.put(chunk);
  EXPECT_EQ(reader.state(), LineReader::State::too_long);
  // max_line bytes could still be a last line without its feed, so the refusal needs one byte
  // more.
  EXPECT_EQ(taken, control::max_line + 1) << "it stops at the first byte too many";
  EXPECT_EQ(reader.put(chunk), 0u) << "and takes nothing after";
}

TEST(LineReader, RefusesLinesThatAreNotUtf8) {
  EXPECT_EQ(lines_of("{\"a\":\"\xFF\"}\n", 3),
            std::vector<std::string>{"!stream did not contain valid UTF-8"});
  // \xC3 opens a two-byte character that never completes; the good line before it is still
  // delivered.
  EXPECT_EQ(lines_of("ok\n\xC3", 3),
            (std::vector<std::string>{"ok\n", "!stream did not contain valid UTF-8"}));
}

}  // namespace
