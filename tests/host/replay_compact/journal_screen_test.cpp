#include "host/replay_compact/journal_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/replay_compact/carets.hpp"

namespace replay_compact::journal_screen {
namespace {

using replay_compact::testing::esc;

// Runs of the given sizes over consecutive pieces of text.
struct Built {
  std::string text;
  std::vector<grid_epochs::Stretch> runs;
};
Built build(
    std::initializer_list<std::tuple<std::string_view, std::uint16_t, std::uint16_t>> parts) {
  Built built;
  for (const auto& [part, cols, rows] : parts) {
    std::size_t start = built.text.size();
    built.text += esc(part);
    built.runs.push_back({start, built.text.size(), cols, rows});
  }
  return built;
}

TEST(JournalScreenCompact, RunsOfOneSizeJoin) {
  Built b = build({{"^[?1049h^[1;1Hab", 2, 1}, {"^[1;1Hcd", 2, 1}, {"^[1;1Hef", 2, 1}});
  EXPECT_EQ(compact(b.text, 0, b.runs), (std::vector<Piece>{{esc("^[?1049h^[1;1Hef"), 2, 1}}));
}

TEST(JournalScreenCompact, EmptiedRunOfANewSizeStays) {
  // The SGR of the middle run is overridden by the next one and goes.
  Built b = build({{"^[?1049h^[1;1H", 4, 1}, {"^[31m", 5, 1}, {"^[0m^[1;1Hxy", 6, 1}});
  EXPECT_EQ(
      compact(b.text, 0, b.runs),
      (std::vector<Piece>{{esc("^[?1049h^[1;1H"), 4, 1}, {"", 5, 1}, {esc("^[0m^[1;1Hxy"), 6, 1}}));
}

TEST(JournalScreenCompact, PrefixIsKept) {
  // The prefix re-enters the screen; as a whole history it is followed fully.
  Built b = build({{"^[?1049h^[1;1Hab^[1;1Hcd", 2, 1}});
  EXPECT_EQ(compact(b.text, 8, b.runs), (std::vector<Piece>{{esc("^[?1049h^[1;1Hcd"), 2, 1}}));
  EXPECT_EQ(compact(b.text, 16, b.runs),
            (std::vector<Piece>{{esc("^[?1049h^[1;1Hab^[1;1Hcd"), 2, 1}}));
  EXPECT_TRUE(compact("", 0, {}).empty());
}

TEST(JournalScreenCompact, InTheTextsOwnBufferThePiecesAreTheSame) {
  std::vector<Built> cases = {
      build({{"^[?1049h^[1;1Hab", 2, 1}, {"^[1;1Hcd", 2, 1}, {"^[1;1Hef", 2, 1}}),
      build({{"^[?1049h^[1;1H", 4, 1}, {"^[31m", 5, 1}, {"^[0m^[1;1Hxy", 6, 1}}),
      build({{"^[?1049h^[1;1Hab^[1;1Hcd", 2, 1}, {"^[1;1Hef", 3, 1}, {"^[1;1Hgh", 3, 1}}),
      build({{"^[?1049h^[1;1Hab", 2, 1}, {"", 2, 1}, {"^[?1049lmain", 2, 1}}),
      build({{"", 2, 1}}),
  };
  // Runs that leave bytes out, or do not start at the front, are not a list.
  Built gapped = build({{"^[?1049h^[1;1Hab", 2, 1}, {"^[1;1Hcd", 2, 1}});
  gapped.runs[1].start += 2;
  cases.push_back(gapped);
  Built late = build({{"xx^[?1049h^[1;1Hab^[1;1Hcd", 2, 1}});
  late.runs[0].start = 2;
  cases.push_back(late);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Built& c = cases[i];
    Settled settled;
    EXPECT_EQ(compact(std::string(c.text), 0, c.runs, settled), compact(c.text, 0, c.runs))
        << "case " << i;
  }
}

}  // namespace
}  // namespace replay_compact::journal_screen
