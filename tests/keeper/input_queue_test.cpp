#include "keeper/input_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keeper {
namespace {

constexpr std::size_t cost = InputQueue::block_cost;

TEST(KeeperInputQueue, DropsWhatABlockedTerminalCannotTake) {
  InputQueue queue(4 * (1 + cost));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.offer(std::to_string(i)));
  EXPECT_FALSE(queue.offer("x"));
  EXPECT_EQ(queue.next(), "0");
  EXPECT_TRUE(queue.offer("y"));
  // Closed: the writer still gets what was queued, then the end.
  queue.close();
  EXPECT_FALSE(queue.offer("late"));
  std::vector<std::string> left;
  while (auto block = queue.next()) left.push_back(*block);
  EXPECT_EQ(left, (std::vector<std::string>{"1", "2", "3", "y"}));
}

TEST(KeeperInputQueue, BoundedByBytesAndWhatEachBlockCosts) {
  InputQueue queue(2 * cost + 10);
  EXPECT_TRUE(queue.offer("123456"));
  EXPECT_FALSE(queue.offer("12345")) << "past the byte limit";
  EXPECT_TRUE(queue.offer("1234"));
  EXPECT_FALSE(queue.offer(""));
  EXPECT_EQ(queue.next(), "123456");
  EXPECT_TRUE(queue.offer("12345")) << "taken blocks free their bytes";
  EXPECT_FALSE(queue.offer(std::string(2 * cost + 10, 'x')));
}

// A paste typed ahead of a busy program comes in blocks of a few KiB: all of
// it is kept, far past a few hundred blocks, in order.
TEST(KeeperInputQueue, APasteInSmallBlocksIsKeptWhole) {
  InputQueue queue;
  std::string offered;
  for (std::size_t i = 0; offered.size() < (16u << 20); ++i) {
    const std::string block(4096, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(queue.offer(block)) << "block " << i;
    offered += block;
  }
  queue.close();
  std::string taken;
  while (auto block = queue.next()) taken += *block;
  EXPECT_TRUE(taken == offered);
}

TEST(KeeperInputQueue, AfterTheWriterEndedEverythingIsDropped) {
  InputQueue queue;
  queue.offer("a");
  queue.writer_gone();
  EXPECT_FALSE(queue.offer("b"));
}

}  // namespace
}  // namespace keeper
