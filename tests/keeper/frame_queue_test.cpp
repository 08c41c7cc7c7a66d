#include "keeper/frame_queue.hpp"

#include <gtest/gtest.h>

namespace keeper {
namespace {

TEST(KeeperFrameQueue, WakesTheWaitingWriterAndFinishesWithTheLastSender) {
  int wakes = 0;
  auto queue = std::make_shared<FrameQueue>(
      100, [&] { ++wakes; }, nullptr);
  auto sender = std::make_shared<FrameQueue::Sender>(queue);
  auto batch = queue->take();
  EXPECT_TRUE(batch.frames.empty());
  EXPECT_FALSE(batch.finished);
  EXPECT_EQ(sender->push("one"), FrameQueue::Pushed::queued);
  EXPECT_EQ(sender->push("two"), FrameQueue::Pushed::queued);
  EXPECT_EQ(wakes, 1);  // only the first push finds the writer waiting
  batch = queue->take();
  EXPECT_EQ(batch.frames, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(queue->queued_bytes(), 6u);
  queue->written(6);
  EXPECT_EQ(queue->queued_bytes(), 0u);
  EXPECT_TRUE(queue->take().frames.empty());
  sender->push("last");
  sender.reset();  // the queue flushes what waits, then finishes
  EXPECT_EQ(queue->take().frames, std::vector<std::string>{"last"});
  EXPECT_TRUE(queue->take().finished);
}

TEST(KeeperFrameQueue, PastItsBoundItDropsEverythingAndAsksToClose) {
  int overflows = 0;
  auto queue = std::make_shared<FrameQueue>(10, nullptr, [&] { ++overflows; });
  FrameQueue::Sender sender(queue);
  EXPECT_EQ(sender.push("12345"), FrameQueue::Pushed::queued);
  EXPECT_EQ(sender.push("1234"), FrameQueue::Pushed::queued);
  EXPECT_EQ(sender.push("12"), FrameQueue::Pushed::overflow);
  EXPECT_EQ(overflows, 1);
  EXPECT_TRUE(queue->overflowed());
  EXPECT_EQ(queue->queued_bytes(), 0u);
  EXPECT_EQ(sender.push("1"), FrameQueue::Pushed::dropped);
  EXPECT_EQ(overflows, 1);
  EXPECT_TRUE(queue->take().finished);
}

TEST(KeeperFrameQueue, AFailedWriteDropsLaterFrames) {
  auto queue = std::make_shared<FrameQueue>(100, nullptr, nullptr);
  FrameQueue::Sender sender(queue);
  sender.push("a");
  queue->broken();
  EXPECT_EQ(sender.push("b"), FrameQueue::Pushed::dropped);
  EXPECT_TRUE(queue->take().finished);
}

}  // namespace
}  // namespace keeper
