#include "keeper/input_queue.hpp"

#include <gtest/gtest.h>

namespace keeper {
namespace {

TEST(KeeperInputQueue, DropsWhatABlockedTerminalCannotTake) {
  InputQueue queue;
  for (std::size_t i = 0; i < InputQueue::capacity; ++i) {
    ASSERT_TRUE(queue.offer(std::to_string(i)));
  }
  EXPECT_FALSE(queue.offer("one too many"));
  EXPECT_EQ(queue.next(), "0");
  EXPECT_TRUE(queue.offer("room again"));
  // Closed: the writer still gets what was queued, then the end.
  queue.close();
  EXPECT_FALSE(queue.offer("late"));
  std::size_t left = 0;
  while (queue.next()) ++left;
  EXPECT_EQ(left, InputQueue::capacity);
}

TEST(KeeperInputQueue, BoundedByBytesAsWellAsBlocks) {
  InputQueue queue(10);
  EXPECT_TRUE(queue.offer("123456"));
  EXPECT_FALSE(queue.offer("12345")) << "past the byte limit";
  EXPECT_TRUE(queue.offer("1234"));
  EXPECT_FALSE(queue.offer("x"));
  EXPECT_EQ(queue.next(), "123456");
  EXPECT_TRUE(queue.offer("12345")) << "taken blocks free their bytes";
  EXPECT_FALSE(queue.offer(std::string(11, 'x')));
}

TEST(KeeperInputQueue, AfterTheWriterEndedEverythingIsDropped) {
  InputQueue queue;
  queue.offer("a");
  queue.writer_gone();
  EXPECT_FALSE(queue.offer("b"));
}

}  // namespace
}  // namespace keeper
