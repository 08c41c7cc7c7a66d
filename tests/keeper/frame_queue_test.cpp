/*
 * Plays both ends of a frame queue by hand, without a socket, so the order of pushes and writes is
 * fixed. Frames go in through a Sender and come out in batches from take(); their bytes count
 * against the bound until written() gives them back. The tests cover waking the writer, the ways a
 * queue finishes (last sender gone, overflow, failed write) and the turns that sessions take.
 * Where order matters, the frames carry numbers that are read back after decoding.
 */
#include "keeper/frame_queue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "shared/keeper_protocol/frame.hpp"

namespace keeper {
namespace {

namespace proto = keeper_protocol;

// A data frame of `size` bytes of output for `id`, numbered in its text so
// the order can be read back.
std::string output(const std::string& id, std::size_t number, std::size_t size = 16384) {
  // The number ends at the dot and padding follows, so output("echo", 0, 5) carries "0.xxx". A
  // size too small for the number and its dot would cut them off.
  std::string bytes = std::to_string(number) + ".";
  bytes.resize(size, 'x');
  std::string frame;
  proto::append_data(frame, id, bytes);
  return frame;
}

// What the writer sends, frame by frame, decoded; every batch is written at
// once.
std::vector<proto::Frame> drain(FrameQueue& queue) {
  std::vector<proto::Frame> sent;
  for (;;) {
    auto batch = queue.take();
    if (batch.frames.empty()) return sent;
    std::size_t bytes = 0;
    for (const std::string& frame : batch.frames) {
      bytes += frame.size();
      proto::FrameReader reader;
      EXPECT_EQ(reader.put(frame), frame.size());
      std::optional<proto::Frame> decoded = reader.done() ? reader.take() : std::nullopt;
      EXPECT_TRUE(decoded);
      if (decoded) sent.push_back(std::move(*decoded));
    }
    queue.written(bytes);
  }
}

std::optional<std::string> session_of(const proto::Frame& frame) {
  if (const auto* data = std::get_if<proto::Data>(&frame)) return data->id;
  return std::nullopt;
}

TEST(KeeperFrameQueue, WakesTheWaitingWriterAndFinishesWithTheLastSender) {
  int wakes = 0;
  auto queue = std::make_shared<FrameQueue>(
      100, [&] { ++wakes; }, nullptr);
  auto sender = std::make_shared<FrameQueue::Sender>(queue);
  // This empty take is what marks the writer as waiting; the push of "one" then wakes it and
  // clears the mark, so "two" does not.
  auto batch = queue->take();
  EXPECT_TRUE(batch.frames.empty());
  EXPECT_FALSE(batch.finished);
  EXPECT_EQ(sender->push("one"), FrameQueue::Pushed::queued);
  EXPECT_EQ(sender->push("two"), FrameQueue::Pushed::queued);
  EXPECT_EQ(wakes, 1);  // only the first push finds the writer waiting
  batch = queue->take();
  EXPECT_EQ(batch.frames, (std::vector<std::string>{"one", "two"}));
  // Taking a batch frees nothing: 3 + 3 bytes still count until written(6).
  EXPECT_EQ(queue->queued_bytes(), 6u);
  queue->written(6);
  EXPECT_EQ(queue->queued_bytes(), 0u);
  EXPECT_TRUE(queue->take().frames.empty());
  sender->push("last");
  sender.reset();  // the queue flushes what waits, then finishes
  EXPECT_EQ(queue->take().frames, std::vector<std::string>{"last"});
  EXPECT_TRUE(queue->take().finished);
}

TEST(KeeperFrameQueue, AQuietSessionsFirstOutputWakesTheWriterThatAFloodDoesNot) {
  int wakes = 0;
  auto queue = std::make_shared<FrameQueue>(
      FrameQueue::default_limit, [&] { ++wakes; }, nullptr);
  FrameQueue::Sender sender(queue);
  sender.push(output("flood", 0));
  ASSERT_FALSE(queue->take().frames.empty());  // busy writing: not parked
  sender.push(output("flood", 1));
  EXPECT_EQ(wakes, 0);
  // The third argument asks for a wake even though the writer is not waiting; the flood's push
  // above, without it, left the count at 0.
  sender.push(output("echo", 0, 5), {}, true);
  EXPECT_EQ(wakes, 1);
}

TEST(KeeperFrameQueue, PastItsBoundItDropsEverythingAndAsksToClose) {
  int overflows = 0;
  // The bound is 10 bytes: 5 + 4 = 9 fits, and 2 more would make 11. The overflow callback runs
  // for that push only; the later one is merely dropped.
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

TEST(KeeperFrameQueue, ASessionsFloodHoldsBackAnothersFrameOnlyByALaneTurn) {
  auto queue = std::make_shared<FrameQueue>(FrameQueue::default_limit, nullptr, nullptr);
  FrameQueue::Sender sender(queue);
  // A flood far larger than a batch waits; a batch of it is being written.
  for (std::size_t i = 0; i < 2000; ++i) sender.push(output("flood", i));
  ASSERT_FALSE(queue->take().frames.empty());
  sender.push(output("echo", 0, 5));
  // The echo goes in the next batch, behind at most one turn of the flood.
  auto batch = queue->take();
  // Counts the frames that precede the echo. Each flood frame holds 16384 bytes of output besides
  // its framing, so turn_bytes / 16384 bounds the whole frames in one turn.
  std::size_t ahead = 0;
  while (ahead < batch.frames.size() && batch.frames[ahead] != output("echo", 0, 5)) ++ahead;
  ASSERT_LT(ahead, batch.frames.size());
  EXPECT_LE(ahead, FrameLanes::turn_bytes / 16384);
}

TEST(KeeperFrameQueue, EverySessionGetsAllItsFramesInTheirOrderWithItsMessagesBehindItsOutput) {
  auto queue = std::make_shared<FrameQueue>(FrameQueue::default_limit, nullptr, nullptr);
  FrameQueue::Sender sender(queue);
  const std::map<std::string, std::size_t> counts{{"a", 300}, {"b", 7}, {"c", 40}};
  sender.push(proto::encode_control(proto::control::Busy{}));  // the connection's own
  for (std::size_t i = 0; i < 300; ++i) {
    for (const auto& [id, count] : counts) {
      // The remainder applies to 97 * i, so sizes grow from 1000 and wrap: i = 206 gives 20982, i
      // = 207 gives 1079.
      if (i < count) sender.push(output(id, i, 1000 + 97 * i % 20000));
      if (i + 1 == count) {
        // Naming the session puts this message in line behind its output; b's goes in after frame
        // 6, while a and c still have frames to come.
        sender.push(proto::encode_control(proto::control::Exited{id, 0}), id);
      }
    }
  }
  auto sent = drain(*queue);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), proto::Frame(proto::Control(proto::control::Busy{})));
  std::map<std::string, std::size_t> seen;
  std::map<std::string, bool> exited;
  for (const auto& frame : sent) {
    if (auto id = session_of(frame)) {
      EXPECT_FALSE(exited[*id]) << *id;
      const std::string& bytes = std::get<proto::Data>(frame).bytes;
      // seen holds the next number expected from each session, so a lost, repeated or swapped
      // frame shows up here.
      EXPECT_EQ(bytes.substr(0, bytes.find('.')), std::to_string(seen[*id]++)) << *id;
      continue;
    }
    const auto& control = std::get<proto::Control>(frame);
    if (const auto* exit = std::get_if<proto::control::Exited>(&control)) {
      EXPECT_EQ(seen[exit->id], counts.at(exit->id));
      exited[exit->id] = true;
    }
  }
  for (const auto& [id, count] : counts) {
    EXPECT_EQ(seen[id], count) << id;
    EXPECT_TRUE(exited[id]) << id;
  }
  EXPECT_EQ(queue->queued_bytes(), 0u);
}

TEST(KeeperFrameQueue, FramesWaitingTheirTurnCountAgainstTheBoundAndGoWithAFailedWrite) {
  const std::string frame = output("a", 0);
  // Exactly 40 frames fit, since reaching the bound is allowed and only passing it overflows.
  auto queue = std::make_shared<FrameQueue>(frame.size() * 40, nullptr, nullptr);
  FrameQueue::Sender sender(queue);
  for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(sender.push(frame), FrameQueue::Pushed::queued);
  // One batch is written; the rest waits in its lane, taken from the queue
  // but not written, and still counts.
  const auto batch = queue->take();
  ASSERT_LT(batch.frames.size(), 40u);
  queue->written(batch.frames.size() * frame.size());
  for (std::size_t i = 0; i < batch.frames.size(); ++i) {
    ASSERT_EQ(sender.push(frame), FrameQueue::Pushed::queued);
  }
  // The bytes given back were just used up again, so this is the 41st frame outstanding. If frames
  // waiting in a lane were not counted, it would still be queued.
  EXPECT_EQ(sender.push(frame), FrameQueue::Pushed::overflow);

  auto other = std::make_shared<FrameQueue>(FrameQueue::default_limit, nullptr, nullptr);
  FrameQueue::Sender other_sender(other);
  for (std::size_t i = 0; i < 100; ++i) other_sender.push(output("a", i));
  ASSERT_FALSE(other->take().frames.empty());
  // Frames are still waiting in the lane here; the failed write discards them, so the next take
  // reports the end instead of another batch.
  other->broken();
  EXPECT_TRUE(other->take().finished);
}

}  // namespace
}  // namespace keeper
