/*
 * Checks that a bounded queue refuses input while full, takes more once an item is read, and hands
 * out its remaining items after closing.
 */
#include "host/terminal_keeper/input_queue.hpp"

#include <gtest/gtest.h>

namespace terminal_keeper {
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
  // One item was read and "room again" took its place, so a full queue drains here.
  EXPECT_EQ(left, InputQueue::capacity);
}

TEST(KeeperInputQueue, AfterTheWriterEndedEverythingIsDropped) {
  InputQueue queue;
  queue.offer("a");
  queue.writer_gone();
  EXPECT_FALSE(queue.offer("b"));
}

}  // namespace
}  // namespace terminal_keeper
