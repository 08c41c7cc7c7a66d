// The history with its two inline views through cuts and full-screen clears:
// the views keep pointing at the same bytes, a view inside a cut takes the
// history's journal and segments, and a clear leaves every view with the
// journal of what it skipped.
#include <gtest/gtest.h>

#include <string>

#include "host/history/history.hpp"

namespace history {
namespace {

using journal_modes::JournalModes;

// A history whose text is `text`, ending at stream offset `text.size()`.
History make(std::string text) {
  History h;
  h.text = std::move(text);
  h.grids = {{0, 80, 24}};
  return h;
}

TEST(HistoryCap, AViewAfterTheCutKeepsItsBytes) {
  History h = make(std::string(6'000, 'a') + std::string(2'000, 'b'));
  h.views[0].start = 6'500;
  h.views[1].start = 7'000;
  const std::string suffix0 = h.text.substr(6'500);
  const std::string suffix1 = h.text.substr(7'000);
  h.cap(4'000, h.text.size());
  EXPECT_EQ(h.text.size(), 4'000u);
  EXPECT_EQ(h.text.substr(h.views[0].start), suffix0);
  EXPECT_EQ(h.text.substr(h.views[1].start), suffix1);
  EXPECT_EQ(h.views[0].journal, JournalModes{});
}

TEST(HistoryCap, AViewInsideTheCutTakesTheHistorysJournalAndSegments) {
  // The view is under the cap, but the history's cut moves on to the escape
  // beyond the view's start.
  History h = make("\x1b[?2004h" + std::string(3'990, 'a') + "\x1b[1m" + std::string(2'000, 'b'));
  h.views[0].start = 2'500;
  h.views[0].journal.record(std::string_view(h.text).substr(0, 2'500));
  h.cap(4'000, h.text.size());
  EXPECT_EQ(h.text, "\x1b[1m" + std::string(2'000, 'b'));
  EXPECT_EQ(h.views[0].start, 0u);
  EXPECT_EQ(h.views[0].journal, h.journal);
  EXPECT_EQ(h.views[0].journal.render(), "\x1b[?2004h");
  EXPECT_EQ(h.views[0].segments, h.segments);
}

TEST(HistoryCap, ViewsAreCappedToo) {
  History h = make(std::string(3'000, 'a') + "\x1b[?25l" + std::string(3'000, 'b'));
  h.cap(5'000, h.text.size());
  for (const InlineView& view : h.views) {
    EXPECT_LE(h.text.size() - view.start, 5'000u);
    EXPECT_LE(view.start, h.text.size());
  }
  // A view capped on its own to a smaller size records what it left behind.
  h.cap_view(1, 1'000, h.text.size());
  EXPECT_EQ(h.text.size() - h.views[1].start, 1'000u);
  EXPECT_EQ(h.views[1].journal.render(), "\x1b[?25l");
  EXPECT_EQ(h.views[0].journal, JournalModes{});
}

TEST(HistoryCap, OnTheAlternateScreenViewsAndHistoryStayConsistent) {
  // A full-screen program redraws many frames; after every cut a view that
  // started inside the history's cut holds the history's segments.
  History h = make("");
  h.grids = {{0, 20, 5}};
  std::string out = "\x1b[?1049h";
  for (int frame = 0; frame < 200; ++frame) {
    for (int row = 0; row < 5; ++row) {
      out += "\x1b[" + std::to_string(row + 1) + ";1H" + std::string(20, 'a' + frame % 26);
    }
    h.text += out;
    out.clear();
    h.cap(1'500, 0 + h.text.size() + 100'000);
    for (const InlineView& view : h.views) {
      ASSERT_LE(view.start, h.text.size());
      if (view.start == 0) {
        EXPECT_EQ(view.segments, h.segments);
      }
    }
  }
  EXPECT_TRUE(h.journal.alt_screen_on());
  EXPECT_FALSE(h.segments.empty());
  EXPECT_LE(h.text.size(), 1'500u);
}

TEST(HistoryCap, AViewOverTheWholeTextWithItsOwnJournalCutsOnItsOwn) {
  // Both views start at the front; only view 1 holds what the history holds.
  std::string text;
  for (int frame = 0; frame < 60; ++frame) {
    text += "\x1b[H" + std::string(100, 'a' + frame % 26);
  }
  History h = make(text);
  h.views[0].journal.record("\x1b[?1049h");
  h.views[0].segments = {{"\x1b[?1049h", 80, 24}};
  InlineView own = h.views[0];
  own.cap_front(h.text, h.text.size(), h.grids, 4'000);
  History alone = h;
  const std::size_t cut =
      cap_front(alone.text, alone.text.size(), alone.grids, alone.journal, alone.segments, 4'000);
  ASSERT_GT(cut, 0u);
  own.rebase(cut, alone.journal, alone.segments);

  h.cap(4'000, h.text.size());
  EXPECT_EQ(h.text, text.substr(cut));
  EXPECT_GT(own.start, 0u) << "on the alternate screen the view cuts further";
  EXPECT_EQ(h.views[0], own);
  EXPECT_EQ(h.views[1].start, 0u);
  EXPECT_EQ(h.views[1].journal, h.journal);
  EXPECT_EQ(h.views[1].segments, h.segments);
}

TEST(HistoryCap, SizesInForceOnlyBeforeTheKeptTextAreForgotten) {
  History h = make(std::string(10'000, 'a'));
  h.grids = {{0, 80, 24}, {1'000, 90, 30}, {5'000, 100, 40}, {9'000, 110, 50}};
  h.cap(4'000, h.text.size());
  EXPECT_EQ(h.grids, (std::vector<grid_epochs::GridEpoch>{{5'000, 100, 40}, {9'000, 110, 50}}));
}

TEST(HistoryDropBefore, AClearDropsEverythingBeforeIt) {
  const std::string before = "abc\x1b[?1000h" + std::string(50, 'x');
  History h = make(before + "\x1b[2Jscreen");
  h.segments = {{"old", 80, 24}};
  h.views[0].start = 2;
  h.views[0].segments = {{"view", 80, 24}};
  h.views[1].start = before.size() + 4;
  ASSERT_TRUE(h.drop_before(before.size()));
  EXPECT_EQ(h.text, "\x1b[2Jscreen");
  EXPECT_TRUE(h.segments.empty());
  EXPECT_EQ(h.journal.render(), "\x1b[?1000h");
  // The view that started before the clear recorded what it skipped.
  EXPECT_EQ(h.views[0].start, 0u);
  EXPECT_TRUE(h.views[0].segments.empty());
  EXPECT_EQ(h.views[0].journal.render(), "\x1b[?1000h");
  // The view after it points at the same bytes.
  EXPECT_EQ(h.views[1].start, 4u);
  EXPECT_EQ(h.views[1].journal, JournalModes{});
}

TEST(HistoryDropBefore, NothingAtTheEdgesAndACharacterIsNeverSplit) {
  History h = make(
      "ab\xe2\x94\x80"
      "cd");
  EXPECT_FALSE(h.drop_before(0));
  EXPECT_FALSE(h.drop_before(h.text.size()));
  EXPECT_FALSE(h.drop_before(h.text.size() + 10));
  EXPECT_EQ(h.text.size(), 7u);
  ASSERT_TRUE(h.drop_before(3));  // the second byte of the line character
  EXPECT_EQ(h.text, "cd");

  History tail = make("a\xe2\x94\x80");
  EXPECT_FALSE(tail.drop_before(2));  // no character starts before the end
  EXPECT_EQ(tail.text, "a\xe2\x94\x80");
}

TEST(InlineView, DropBeforeAndRebase) {
  const std::string history = "\x1b[?2004hhello world";
  InlineView view;
  view.segments = {{"s", 80, 24}};
  view.drop_before(history, 0);  // not after the start
  EXPECT_EQ(view.start, 0u);
  view.drop_before(history, history.size());  // not inside the history
  EXPECT_EQ(view.start, 0u);
  view.drop_before(history, 8);
  EXPECT_EQ(view.start, 8u);
  EXPECT_TRUE(view.segments.empty());
  EXPECT_EQ(view.journal.render(), "\x1b[?2004h");

  JournalModes other;
  other.record("\x1b[?25l");
  const std::vector<Segment> segments = {{"x", 1, 1}};
  view.rebase(3, other, segments);
  EXPECT_EQ(view.start, 5u);
  EXPECT_EQ(view.journal.render(), "\x1b[?2004h");
  view.rebase(6, other, segments);
  EXPECT_EQ(view.start, 0u);
  EXPECT_EQ(view.journal, other);
  EXPECT_EQ(view.segments, segments);
}

}  // namespace
}  // namespace history
