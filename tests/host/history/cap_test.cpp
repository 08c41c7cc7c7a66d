// Where a cut from the front of a history falls and what it leaves behind:
// nothing under the cap, the whole cap kept when no escape lies near the cut
// point, a cut just before a nearby escape, never inside a character, the
// journal of the cut modes, and segments only while the alternate screen is
// on after the cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/history/history.hpp"
#include "shared/codec/utf8.hpp"

namespace history {
namespace {

using grid_epochs::GridEpoch;
using journal_modes::JournalModes;

constexpr std::size_t mib2 = 2'097'152;

struct Cut {
  std::size_t cut = 0;
  JournalModes journal;
  std::vector<Segment> segments;
};

Cut cap(std::string_view text, std::size_t limit, JournalModes journal = {},
        std::vector<GridEpoch> grids = {{0, 80, 24}}) {
  Cut result;
  result.journal = std::move(journal);
  result.cut = cap_front(text, text.size(), grids, result.journal, result.segments, limit);
  return result;
}

std::size_t segment_bytes(const std::vector<Segment>& segments) {
  std::size_t total = 0;
  for (const Segment& s : segments) total += s.text.size();
  return total;
}

TEST(CapFront, NothingIsCutUnderTheCap) {
  const std::string text(2'000'000, 'a');
  Cut result = cap(text, mib2);
  EXPECT_EQ(result.cut, 0u);
  EXPECT_EQ(result.journal, JournalModes{});
}

TEST(CapFront, ALateColouredPromptDoesNotPullTheCutToTheEnd) {
  // 3 MB of plain output, then the first escape of the session: the kept
  // part is the whole cap, not the prompt alone.
  const std::string text = "\x1b[?2004h" + std::string(3'000'000, 'a') + "\x1b[32m$ \x1b[0m";
  Cut result = cap(text, mib2);
  EXPECT_EQ(text.size() - result.cut, mib2);
  EXPECT_TRUE(result.segments.empty());
  EXPECT_EQ(result.journal.render(), "\x1b[?2004h");
}

TEST(CapFront, TheCutStartsAtAnEscapeWithinTheWindow) {
  // The cut point is byte 20,000; the next escape lies `gap` bytes later.
  const std::size_t point = 20'000;
  for (std::size_t gap : {std::size_t{0}, std::size_t{100}, escape_window - 1, escape_window}) {
    const std::string text =
        std::string(point, 'a') + std::string(gap, 'b') + "\x1b[1m" + std::string(10'000, 'c');
    Cut result = cap(text, text.size() - point);
    EXPECT_EQ(result.cut, gap < escape_window ? point + gap : point) << gap;
  }
}

TEST(CapFront, ACutNeverSplitsACharacter) {
  // Two-, three- and four-byte characters, the cut point at each of their
  // bytes in turn.
  for (std::string ch : {"\xc3\xa9", "\xe2\x94\x80", "\xf0\x9f\x99\x82"}) {
    std::string text;
    while (text.size() < 3'000) text += ch;
    for (std::size_t limit = 1'000; limit < 1'000 + ch.size(); ++limit) {
      Cut result = cap(text, limit);
      EXPECT_EQ(result.cut % ch.size(), 0u) << ch.size() << " " << limit;
      EXPECT_LE(text.size() - result.cut, limit);
      EXPECT_TRUE(codec::utf8::is_valid(std::string_view(text).substr(result.cut)));
    }
  }
}

TEST(CapFront, TheCutModesGoToTheJournalAndMainScreenOutputLeavesNoSegments) {
  std::string text;
  text += "\x1b[?25l\x1b[?1000h";
  text += std::string(5'000, 'x');
  text += "\x1b[?25h";
  text += std::string(5'000, 'y');
  std::vector<Segment> segments = {{"old", 80, 24}};
  JournalModes journal;
  const std::size_t cut =
      cap_front(text, 1'000'000, std::vector<GridEpoch>{}, journal, segments, 4'000);
  EXPECT_GT(cut, 5'000u);
  JournalModes expected;
  expected.record(text.substr(0, cut));
  EXPECT_EQ(journal, expected);
  EXPECT_TRUE(segments.empty());
}

// A full-screen program: enters the alternate screen, then frames that each
// position the cursor and draw every row.
std::string frames(unsigned count, unsigned cols, unsigned rows) {
  std::string out = "\x1b[?1049h";
  for (unsigned f = 0; f < count; ++f) {
    out += "\x1b[H";
    for (unsigned r = 0; r < rows; ++r) {
      out += "\x1b[" + std::to_string(r + 1) + ";1H";
      out += std::string(cols, static_cast<char>('a' + f % 26));
    }
  }
  return out;
}

TEST(CapFront, OnTheAlternateScreenTheCutKeepsSevenEighthsAndCompactsWhatItCut) {
  const std::string text = frames(40, 20, 5);
  const std::size_t limit = 2'000;
  JournalModes journal;
  journal.record("\x1b[?1049h");  // the program was already running
  Cut result = cap(text, limit, journal, {{0, 20, 5}});
  const std::size_t point = text.size() - (limit - limit / 8);
  EXPECT_GE(result.cut, point);
  EXPECT_LT(result.cut, point + 30);  // the next escape
  ASSERT_FALSE(result.segments.empty());
  // The first segment starts with the restored modes, then compaction has
  // left far less than was cut.
  EXPECT_EQ(result.segments.front().text.str().rfind(journal.render(), 0), 0u);
  EXPECT_EQ(result.segments.front().cols, 20);
  EXPECT_EQ(result.segments.front().rows, 5);
  EXPECT_LT(segment_bytes(result.segments), result.cut / 4);
}

TEST(CapFront, LeavingTheAlternateScreenInTheCutEmptiesTheSegments) {
  const std::string text = frames(10, 20, 5) + "\x1b[?1049l" + std::string(3'000, 'z');
  JournalModes journal;
  std::vector<Segment> segments = {{"\x1b[?1049h", 20, 5}};
  cap_front(text, text.size(), std::vector<GridEpoch>{}, journal, segments, 2'000);
  EXPECT_FALSE(journal.alt_screen_on());
  EXPECT_TRUE(segments.empty());
}

TEST(CapFront, SegmentsFollowTheGridOfTheCutOutput) {
  const std::string first = frames(5, 10, 3);
  const std::string text = first + frames(5, 30, 4).substr(8) + std::string(4'000, 'q');
  const std::vector<GridEpoch> grids = {{0, 10, 3}, {first.size(), 30, 4}};
  Cut result = cap(text, 3'000, {}, grids);
  ASSERT_EQ(result.segments.size(), 2u);
  EXPECT_EQ(result.segments[0].cols, 10);
  EXPECT_EQ(result.segments[1].cols, 30);
  EXPECT_EQ(result.segments[1].rows, 4);
}

TEST(AbsorbSegments, KeepDiscardAndTheRestoredModes) {
  std::vector<Segment> segments;
  absorb_segments(segments, "\x1b[?1049h", {}, true);
  EXPECT_TRUE(segments.empty()) << "no runs: nothing changes";

  absorb_segments(segments, "\x1b[?1049h", {{"plain", 80, 24}}, true);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "\x1b[?1049hplain");

  // With segments already there, the restored modes are not added again.
  absorb_segments(segments, "\x1b[?2004h", {{"more", 80, 24}}, true);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "\x1b[?1049hplainmore");

  absorb_segments(segments, "", {{"x", 80, 24}}, false);
  EXPECT_TRUE(segments.empty());
}

TEST(AbsorbSegments, SegmentsOverTheLimitAreEmptied) {
  // Main-screen output is never compacted away.
  std::vector<Segment> segments = {{std::string(max_segment_bytes - 10, 'a'), 80, 24}};
  absorb_segments(segments, "", {{std::string(10, 'b'), 80, 24}}, true);
  EXPECT_EQ(segment_bytes(segments), max_segment_bytes);
  absorb_segments(segments, "", {{"c", 80, 24}}, true);
  EXPECT_TRUE(segments.empty());
}

TEST(KeepTail, KeepsTheLastBytesFromACharacterStart) {
  std::string ascii(9'000, 'a');
  ascii.back() = 'z';
  keep_tail(ascii, 8'192);
  EXPECT_EQ(ascii.size(), 8'192u);
  EXPECT_EQ(ascii.back(), 'z');

  // The cut point falls on the second byte of a three-byte character.
  std::string text = std::string(807, 'a') + "\xe2\x94\x80" + std::string(8'190, 'b');
  keep_tail(text, 8'192);
  EXPECT_EQ(text, std::string(8'190, 'b'));

  std::string short_text = "short";
  keep_tail(short_text, 8'192);
  EXPECT_EQ(short_text, "short");
}

}  // namespace
}  // namespace history
