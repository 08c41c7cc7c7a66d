// Replays cut by grid size: a full one behind the modes prefix, one from an
// offset without it, none from the end.
#include "host/core/replay.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Replay, SegmentsFollowTheGridEpochs) {
  for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{1000}}) {
    history::History history;
    history.text = "0123456789";
    history.grids = {{start, 120, 30}, {start + 4, 100, 30}};
    const std::string prefix = history.journal.render();

    const auto full = core::pty_session::replay_segments(history, start, std::nullopt);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0], (models::SessionSegment{120, 30, prefix + "0123"}));
    EXPECT_EQ(full[1], (models::SessionSegment{100, 30, "456789"}));

    const auto from = core::pty_session::replay_segments(history, start, start + 6);
    ASSERT_EQ(from.size(), 1u);
    EXPECT_EQ(from[0], (models::SessionSegment{100, 30, "6789"}));
    const auto early = core::pty_session::replay_segments(history, start, start + 2);
    ASSERT_EQ(early.size(), 2u);
    EXPECT_EQ(early[0], (models::SessionSegment{120, 30, "23"}));
    EXPECT_EQ(early[1], (models::SessionSegment{100, 30, "456789"}));

    EXPECT_TRUE(core::pty_session::replay_segments(history, start, start + 10).empty());
  }
}

TEST(Replay, ModesOfDroppedOutputComeFirst) {
  history::History history;
  history.journal.record("\x1b[?2004h");
  history.text = "after";
  history.grids = {{0, 80, 24}};
  const auto full = core::pty_session::replay_segments(history, 0, std::nullopt);
  // An epoch at the front with another size than the default: a leading
  // empty run of the default size carries the prefix.
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].cols, 120);
  EXPECT_NE(full[0].data.find("\x1b[?2004h"), std::string::npos);
  EXPECT_EQ(full[1], (models::SessionSegment{80, 24, "after"}));
}

}  // namespace
