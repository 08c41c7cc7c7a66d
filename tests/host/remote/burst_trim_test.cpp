// Memory is given back once a burst of connections has gone, not at every
// connection's end.
#include "host/remote/burst_trim.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace remote {
namespace {

TEST(BurstTrim, GivesBackOnceABurstHasFallenToAQuarterOfItsPeak) {
  int given_back = 0;
  BurstTrim trim(8, [&] { ++given_back; });
  std::vector<std::shared_ptr<void>> open;
  for (int i = 0; i < 7; ++i) open.push_back(trim.open());
  open.clear();
  EXPECT_EQ(given_back, 0) << "fewer than a burst";

  for (int i = 0; i < 12; ++i) open.push_back(trim.open());
  while (open.size() > 4) open.pop_back();
  EXPECT_EQ(given_back, 0) << "a third of the peak still open";
  open.pop_back();
  EXPECT_EQ(given_back, 1) << "a quarter of the peak";
  open.clear();
  EXPECT_EQ(given_back, 1) << "once per burst";

  // A copy of a handle holds the connection open.
  auto held = trim.open();
  for (int i = 0; i < 8; ++i) open.push_back(trim.open());
  auto copy = held;
  open.clear();
  held.reset();
  EXPECT_EQ(given_back, 2);
  copy.reset();
  EXPECT_EQ(given_back, 2);
}

// Handles outlive the tally: a connection may end after its listener.
TEST(BurstTrim, HandlesOutliveTheTally) {
  int given_back = 0;
  std::vector<std::shared_ptr<void>> open;
  {
    BurstTrim trim(2, [&] { ++given_back; });
    for (int i = 0; i < 4; ++i) open.push_back(trim.open());
  }
  open.clear();
  EXPECT_EQ(given_back, 1);
}

}  // namespace
}  // namespace remote
