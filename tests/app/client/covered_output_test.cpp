#include "app/client/covered_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

struct Recorded {
  std::vector<std::string> texts;
  CoveredOutput covered;

  explicit Recorded(std::uint64_t bound)
      : covered([this](desktop_pipe::DataFrame frame) { texts.push_back(frame.text); }, bound) {}
};

TEST(CoveredOutput, HeldOutputPastTheLastAnswersEndIsHandedOnInOrder) {
  Recorded r(1024);
  r.covered.take({"w", "s", "a", 0});
  r.covered.asked("w", "s");
  r.covered.asked("w", "s");
  r.covered.take({"w", "s", "bb", 1});
  r.covered.take({"w", "other", "x", 0});
  r.covered.take({"w", "s", "cc", 3});
  // The first of two calls answers: nothing is let go while the other is out.
  r.covered.answered("w", "s", 5);
  r.covered.take({"w", "s", "dd", 5});
  r.covered.answered("w", "s", 4);
  r.covered.take({"w", "s", "e", 7});
  // "cc" ends past 4 and goes on whole; what ends at or before 4 is dropped.
  EXPECT_EQ(r.texts, (std::vector<std::string>{"a", "x", "cc", "dd", "e"}));
}

TEST(CoveredOutput, PastItsBoundEverythingHeldGoesOnAndNothingMoreIsHeld) {
  Recorded r(4);
  r.covered.asked("w", "s");
  r.covered.take({"w", "s", "aaa", 0});
  EXPECT_TRUE(r.texts.empty());
  r.covered.take({"w", "s", "bb", 3});
  EXPECT_EQ(r.texts, (std::vector<std::string>{"aaa", "bb"}));
  r.covered.take({"w", "s", "c", 5});
  r.covered.answered("w", "s", 6);
  r.covered.take({"w", "s", "d", 6});
  EXPECT_EQ(r.texts, (std::vector<std::string>{"aaa", "bb", "c", "d"}));
}

}  // namespace
}  // namespace client
