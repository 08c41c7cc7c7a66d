// The queues between the host's threads and one connection.
#include "host/remote/client_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kind = remote::ClientChannel::Next::Kind;

TEST(ClientChannel, TextsInOrderAndTheCloseSignalFirst) {
  remote::ClientChannel channel;
  int wakes = 0;
  channel.set_wake([&wakes] { ++wakes; });
  const remote::ClientSink sink = channel.sink();
  const remote::ClientSink copy = sink;
  EXPECT_EQ(channel.next().kind, Kind::nothing);
  EXPECT_TRUE(sink.send("a"));
  EXPECT_TRUE(copy.send("b"));
  auto next = channel.next();
  EXPECT_EQ(next.kind, Kind::text);
  EXPECT_EQ(next.text, "a");
  EXPECT_TRUE(sink.send("c"));
  EXPECT_TRUE(channel.close_signal().raise());
  EXPECT_EQ(channel.next().kind, Kind::close);
  EXPECT_EQ(channel.take_all(), (std::deque<std::string>{"b", "c"}));
  // "a" found the writer waiting; "b" and "c" came while it was busy, and
  // it came back for them on its own; the close signal always wakes it.
  EXPECT_EQ(wakes, 2);
}

// A writer busy with a write to a client that stopped reading may never
// come back by itself: every end wakes it, so its owner can end the write.
TEST(ClientChannel, EveryEndWakesABusyWriter) {
  struct Case {
    const char* name;
    void (*end)(remote::ClientChannel& busy, remote::ClientChannel& other);
  };
  const Case cases[] = {
      {"close signal", [](remote::ClientChannel& busy,
                          remote::ClientChannel&) { EXPECT_TRUE(busy.close_signal().raise()); }},
      {"overflow",
       [](remote::ClientChannel& busy, remote::ClientChannel&) {
         EXPECT_FALSE(
             busy.sink().send(std::string(remote::ClientChannel::queued_bytes_limit, 'x')));
       }},
      {"cut by the shared bound",
       [](remote::ClientChannel& busy, remote::ClientChannel& other) {
         EXPECT_TRUE(other.sink().send(std::string(20, 'o')));
         EXPECT_TRUE(busy.overflowed());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = std::make_shared<remote::OutputBudget>(100);
    remote::ClientChannel busy(budget), other(budget);
    int wakes = 0;
    busy.set_wake([&wakes] { ++wakes; });
    const remote::ClientSink sink = busy.sink();
    EXPECT_TRUE(sink.send(std::string(50, 'a')));  // the writer has not waited yet
    EXPECT_EQ(busy.next().kind, Kind::text);       // and is busy with this one
    EXPECT_TRUE(sink.send(std::string(90, 'b')));
    EXPECT_EQ(wakes, 0);
    c.end(busy, other);
    EXPECT_EQ(wakes, 1);
  }
}

TEST(ClientChannel, SendersSeeTheEnd) {
  std::optional<remote::ClientSink> sink;
  std::optional<remote::CloseSignal> close;
  {
    remote::ClientChannel channel;
    sink.emplace(channel.sink());
    close.emplace(channel.close_signal());
  }
  EXPECT_FALSE(sink->send("late"));
  EXPECT_FALSE(close->raise());
}

TEST(ClientChannel, OverflowEndsTheQueue) {
  remote::ClientChannel channel;
  const remote::ClientSink sink = channel.sink();
  const std::string half(remote::ClientChannel::queued_bytes_limit / 2, 'x');
  EXPECT_TRUE(sink.send(half));
  EXPECT_TRUE(sink.send(half));
  EXPECT_FALSE(sink.send("y"));
  EXPECT_EQ(channel.next().kind, Kind::overflow);
  EXPECT_FALSE(sink.send("z"));
  EXPECT_EQ(channel.next().kind, Kind::overflow);
}

TEST(ClientChannel, BytesTakenOffTheQueueMakeRoomAgain) {
  remote::ClientChannel channel;
  const remote::ClientSink sink = channel.sink();
  const std::string whole(remote::ClientChannel::queued_bytes_limit, 'x');
  EXPECT_TRUE(sink.send(whole));
  EXPECT_EQ(channel.next().kind, Kind::text);
  EXPECT_TRUE(sink.send(whole));
  EXPECT_EQ(channel.take_all().size(), 1u);
  EXPECT_TRUE(sink.send(whole));
}

TEST(ClientChannel, ManyThreadsKeepEachSendersOrder) {
  remote::ClientChannel channel;
  constexpr int senders = 4;
  constexpr int each = 1000;
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([sink = channel.sink(), s] {
      for (int i = 0; i < each; ++i) sink.send(std::to_string(s) + ":" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> last(senders, -1);
  int count = 0;
  for (auto next = channel.next(); next.kind == Kind::text; next = channel.next()) {
    const auto colon = next.text.find(':');
    const int s = std::stoi(next.text.substr(0, colon));
    const int i = std::stoi(next.text.substr(colon + 1));
    EXPECT_EQ(i, last[s] + 1);
    last[s] = i;
    ++count;
  }
  EXPECT_EQ(count, senders * each);
}

}  // namespace

namespace {

// Past the bound shared by every client, the one with the most queued is
// cut off as its own overflow would cut it off, however the total was
// reached; the others keep what they queued.
TEST(ClientChannel, TheSharedBoundCutsOffTheSlowestFirst) {
  auto budget = std::make_shared<remote::OutputBudget>(100);
  remote::ClientChannel slow(budget), middle(budget), fast(budget);
  EXPECT_TRUE(slow.sink().send(std::string(60, 's')));
  EXPECT_TRUE(middle.sink().send(std::string(30, 'm')));
  EXPECT_EQ(budget->queued_bytes(), 90u);
  // Another client's text passes the bound: the slowest goes, not the sender.
  EXPECT_TRUE(fast.sink().send(std::string(20, 'f')));
  EXPECT_TRUE(slow.overflowed());
  EXPECT_EQ(slow.next().kind, Kind::overflow);
  EXPECT_FALSE(slow.sink().send("late"));
  EXPECT_EQ(budget->queued_bytes(), 50u);
  // The sender itself is the slowest now: its own send reports the end.
  EXPECT_FALSE(fast.sink().send(std::string(60, 'f')));
  EXPECT_TRUE(fast.overflowed());
  EXPECT_FALSE(middle.overflowed());
  EXPECT_EQ(budget->queued_bytes(), 30u);
  // Taking texts and closing give their bytes back to the budget.
  EXPECT_EQ(middle.next().text, std::string(30, 'm'));
  EXPECT_EQ(budget->queued_bytes(), 0u);
  {
    remote::ClientChannel gone(budget);
    EXPECT_TRUE(gone.sink().send(std::string(40, 'g')));
    EXPECT_EQ(budget->queued_bytes(), 40u);
  }
  EXPECT_EQ(budget->queued_bytes(), 0u);
}

// Several queues, each too small to give memory back as it closes, add up
// to a spike: once the total is low again, the memory goes back, once.
TEST(ClientChannel, MemoryGoesBackOnceTheTotalFallsAfterASpike) {
  int given_back = 0;
  auto budget = std::make_shared<remote::OutputBudget>(
      1000, remote::OutputBudget::GiveBack{100, 10, [&given_back] { ++given_back; }});
  std::optional<remote::ClientChannel> first(budget), second(budget);
  EXPECT_TRUE(first->sink().send(std::string(45, 'a')));
  EXPECT_TRUE(first->sink().send(std::string(20, 'a')));
  (void)first->next();
  EXPECT_EQ(given_back, 0) << "under the spike";
  EXPECT_TRUE(second->sink().send(std::string(60, 'b')));
  EXPECT_EQ(budget->queued_bytes(), 80u);
  first.reset();
  EXPECT_EQ(given_back, 0) << "never past the spike";

  first.emplace(budget);
  EXPECT_TRUE(first->sink().send(std::string(50, 'a')));
  EXPECT_TRUE(first->sink().send(std::string(5, 'a')));
  (void)first->next();
  EXPECT_EQ(given_back, 0) << "still above the low mark";
  second.reset();
  EXPECT_EQ(given_back, 1) << "a reader draining or a client closing";
  (void)first->next();
  first.reset();
  EXPECT_EQ(given_back, 1) << "once per spike";
}

}  // namespace
