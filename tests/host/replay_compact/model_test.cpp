#include "host/replay_compact/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/replay_compact/carets.hpp"

namespace replay_compact {
namespace {

using replay_compact::testing::esc;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A flood of plain lines (`yes`, a build log) is most of what a long history
// holds; outside a screen the model reads it as a few ops whatever its
// length, rather than two per line.
TEST(ReplayCompactModel, PlainOutputOutsideAScreenIsReadAsAFewOps) {
  const std::string lines = repeated("y\r\n", 10'000);
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t most_ops;
  };
  const Case cases[] = {
      {"lines", lines, 1},
      {"lines with tabs and bells", repeated("a\tb\x07\r\n", 5'000), 1},
      {"lines around a session", lines + esc("^[?1049h^[1;1Hab^[1;1Hcd^[?1049l") + lines, 12},
      {"lines after a colour", esc("^[31m") + lines + esc("^[0m") + lines, 4},
      {"lines ending in an unfinished line", lines + "abc", 2},
  };
  for (const Case& c : cases) {
    const GridAt grid{0, 80, 24};
    Model model({&grid, 1}, 0, Options{.full = true});
    model.run(c.text);
    const std::vector<Op>& ops = model.ops();
    EXPECT_LE(ops.size(), c.most_ops) << c.name;
    ASSERT_FALSE(ops.empty()) << c.name;
    EXPECT_EQ(ops.front().start, 0u) << c.name;
    EXPECT_EQ(model.op_end(ops.size() - 1), c.text.size()) << c.name;
    for (std::size_t i = 1; i < ops.size(); ++i) EXPECT_LT(ops[i - 1].start, ops[i].start);
  }
}

}  // namespace
}  // namespace replay_compact
