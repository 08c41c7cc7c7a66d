// The shared outbound queue: its bound and what happens past it, when the
// consumer is woken (never under the lock), the end, and many producers.
#include "shared/base/outbound_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using Queue = OutboundQueue<std::string>;

// Checks an OutboundQueue of strings from both ends: what push answers at the bound, what take and
// the waiting calls hand out, when the wake runs, and how the queue ends. The bound built here
// sizes an item by its length, so a limit of 10 means ten characters across the waiting items.
// Policies and wake counts are tested on one thread, where each step has one exact result.
// Blocking and many producers need real threads, and those tests assert only what holds however
// the threads interleave.
Queue::Bound bytes(std::size_t limit, Queue::WhenFull when_full,
                   Queue::Counted counted = Queue::Counted::until_taken,
                   Queue::Wake wake = Queue::Wake::always) {
  return {limit, [](const std::string& s) { return s.size(); }, when_full, counted, wake};
}

std::vector<std::string> items(Queue& queue) {
  return queue.take().items;
}

TEST(OutboundQueue, PastTheBoundEachPolicy) {
  struct Case {
    Queue::WhenFull when_full;
    std::vector<Queue::Pushed> pushed;  // for "12345", "1234", "12", "1"
    std::vector<std::string> left;
    bool overflowed;
  };
  using P = Queue::Pushed;
  // With a limit of 10, "12345" and "1234" make 9 and "12" would make 11. Under refuse only that
  // item is lost, and "1" still fits at exactly 10. Under close the same push ends the queue,
  // drops what was waiting and leaves later pushes closed.
  const Case cases[] = {
      {Queue::WhenFull::refuse,
       {P::queued, P::queued, P::refused, P::queued},
       {"12345", "1234", "1"},
       false},
      {Queue::WhenFull::close, {P::queued, P::queued, P::overflow, P::closed}, {}, true},
  };
  for (const Case& c : cases) {
    Queue queue(bytes(10, c.when_full));
    std::vector<P> pushed;
    for (const char* item : {"12345", "1234", "12", "1"}) pushed.push_back(queue.push(item));
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(queue.overflowed(), c.overflowed);
    Queue::Batch batch = queue.take();
    EXPECT_EQ(batch.items, c.left);
    if (c.overflowed) {
      EXPECT_TRUE(batch.finished);
      EXPECT_TRUE(batch.overflowed);
      EXPECT_EQ(queue.queued_bytes(), 0u);
    }
  }
}

TEST(OutboundQueue, ACountOfItemsBoundsToo) {
  // The byte limit of 100 is far out of reach here, so the refusal of "c" comes from the item
  // count alone.
  Queue::Bound bound = bytes(100, Queue::WhenFull::refuse);
  bound.items = 2;
  Queue queue(bound);
  EXPECT_EQ(queue.push("a"), Queue::Pushed::queued);
  EXPECT_EQ(queue.push("b"), Queue::Pushed::queued);
  EXPECT_EQ(queue.push("c"), Queue::Pushed::refused);
  // Takes only the oldest item. "b" stays queued, so there is room for exactly one more.
  EXPECT_EQ(queue.take(1).items, std::vector<std::string>{"a"});
  EXPECT_EQ(queue.push("c"), Queue::Pushed::queued);
}

TEST(OutboundQueue, BytesCountUntilTakenOrUntilWritten) {
  // Counted until taken, the four bytes of "abcd" are free as soon as the consumer has them, so
  // "efgh" fits.
  Queue taken(bytes(4, Queue::WhenFull::refuse));
  EXPECT_EQ(taken.push("abcd"), Queue::Pushed::queued);
  EXPECT_EQ(items(taken).size(), 1u);
  EXPECT_EQ(taken.push("efgh"), Queue::Pushed::queued);

  // Counted until written, bytes that were taken still fill the bound until the consumer reports
  // them with written().
  Queue written(bytes(4, Queue::WhenFull::refuse, Queue::Counted::until_written));
  EXPECT_EQ(written.push("abcd"), Queue::Pushed::queued);
  EXPECT_EQ(items(written).size(), 1u);
  EXPECT_EQ(written.push("efgh"), Queue::Pushed::refused);  // still being written
  written.written(4);
  EXPECT_EQ(written.push("efgh"), Queue::Pushed::queued);
}

TEST(OutboundQueue, WakeRunsWithoutTheLock) {
  // The wake pushes into and reads the very queue that called it: under the
  // queue's lock this would deadlock.
  Queue queue(bytes(100, Queue::WhenFull::close));
  int wakes = 0;
  std::size_t seen = 0;
  queue.set_wake([&] {
    // Only the first wake pushes, or each push would cause another without end. "a" leads to wake
    // 1, whose push leads to wake 2 inside it. Both then read 1 + 9 = 10 bytes.
    if (++wakes == 1) queue.push("from wake");
    seen = queue.queued_bytes();
  });
  queue.push("a");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(seen, 10u);
  EXPECT_EQ(items(queue), (std::vector<std::string>{"a", "from wake"}));
}

TEST(OutboundQueue, AParkedConsumerIsWokenOnce) {
  Queue queue(
      bytes(100, Queue::WhenFull::close, Queue::Counted::until_taken, Queue::Wake::when_parked));
  int wakes = 0;
  queue.set_wake([&] { ++wakes; });
  queue.push("busy");  // the consumer has not parked: it comes back on its own
  EXPECT_EQ(wakes, 0);
  EXPECT_EQ(items(queue).size(), 1u);
  // Only a take that finds nothing parks the consumer; the one before it returned an item and did
  // not.
  EXPECT_TRUE(queue.take().items.empty());  // parks
  queue.push("one");
  queue.push("two");
  // The push of "one" used up the parking, so "two" adds no second wake.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(items(queue).size(), 2u);
  // An empty take with Park::no leaves the consumer unparked, which is why "three" wakes nobody.
  EXPECT_TRUE(queue.take(1, Queue::Park::no).items.empty());
  queue.push("three");
  EXPECT_EQ(wakes, 1);
  // Removes "three", so that the next take finds the queue empty and parks again before the end.
  queue.take();
  EXPECT_TRUE(queue.take().items.empty());
  EXPECT_TRUE(queue.finish());
  EXPECT_EQ(wakes, 2);  // the end wakes a parked consumer too
}

TEST(OutboundQueue, TheEndWakesABusyConsumer) {
  Queue queue(
      bytes(100, Queue::WhenFull::close, Queue::Counted::until_taken, Queue::Wake::when_parked));
  int wakes = 0;
  queue.set_wake([&] { ++wakes; });
  queue.push("busy");
  EXPECT_EQ(wakes, 0);
  // No take has parked this consumer, and the push before did not wake it. The end does so anyway,
  // even under when_parked.
  EXPECT_TRUE(queue.finish());
  EXPECT_EQ(wakes, 1);
}

TEST(OutboundQueue, TheLastProducerFinishesAfterWhatWaits) {
  auto queue = std::make_shared<Queue>(bytes(100, Queue::WhenFull::close));
  int wakes = 0;
  queue->set_wake([&] { ++wakes; });
  Queue::Producer one(queue);
  // A copied handle counts as a producer of its own: the queue goes on after one.reset() and
  // finishes only when two is reset as well.
  Queue::Producer two = one;
  one.push("a");
  one.reset();
  EXPECT_EQ(one.push("dropped"), Queue::Pushed::closed);  // an empty handle
  EXPECT_FALSE(queue->finishing());
  two.push("b");
  two.reset();
  EXPECT_TRUE(queue->finishing());
  EXPECT_EQ(queue->push("late"), Queue::Pushed::closed);
  Queue::Batch batch = queue->take();
  EXPECT_EQ(batch.items, (std::vector<std::string>{"a", "b"}));
  // Waiting items are delivered before the end is reported, so a consumer must keep taking until
  // finished is true.
  EXPECT_FALSE(batch.finished);
  batch = queue->take();
  EXPECT_TRUE(batch.finished);
  EXPECT_FALSE(batch.overflowed);
  // The pushes of "a" and "b" and the end make one wake each; the two pushes answered with closed
  // make none.
  EXPECT_EQ(wakes, 3);
}

TEST(OutboundQueue, CloseDropsWhatWaitsAndSilencesTheWake) {
  Queue queue(bytes(100, Queue::WhenFull::close));
  int wakes = 0;
  queue.set_wake([&] { ++wakes; });
  queue.push("a");
  queue.close();
  EXPECT_EQ(queue.push("b"), Queue::Pushed::closed);
  // After close there is nothing left to finish: the call says so with false, and the count stays
  // at the one wake "a" caused.
  EXPECT_FALSE(queue.finish());
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(queue.take().finished);
  EXPECT_EQ(queue.queued_bytes(), 0u);
}

TEST(OutboundQueue, CloseReturnsOnlyAfterARunningWake) {
  Queue queue(bytes(100, Queue::WhenFull::close));
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  std::atomic<bool> wake_done{false};
  std::atomic<bool> done_before_close{false};
  queue.set_wake([&] {
    entered = true;
    while (!go) std::this_thread::yield();
    wake_done = true;
  });
  std::thread producer([&] { queue.push("a"); });
  while (!entered) std::this_thread::yield();
  std::thread closer([&] {
    queue.close();
    // Read directly after close returns. If close did not wait for the running wake, this could
    // still be false.
    done_before_close = wake_done.load();
  });
  // The closer may or may not have reached close by now; the result must be true in both cases.
  go = true;
  producer.join();
  closer.join();
  EXPECT_TRUE(done_before_close);
}

TEST(OutboundQueue, ManyProducersOneWaitingConsumer) {
  auto queue = std::make_shared<Queue>(Queue::Bound{});
  constexpr int producers = 4;
  constexpr int each = 2000;
  std::vector<std::thread> threads;
  {
    // This handle lives in an inner scope so that it is gone before the consumer loop starts. Each
    // thread holds its own copy, and the last one to go ends the queue. A handle still alive here
    // would keep the loop waiting forever.
    Queue::Producer first(queue);
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([producer = first, p] {
        for (int i = 0; i < each; ++i) {
          EXPECT_EQ(producer.push(std::to_string(p) + ":" + std::to_string(i)),
                    Queue::Pushed::queued);
        }
      });
    }
  }
  std::vector<int> last(producers, -1);
  int count = 0;
  for (;;) {
    Queue::Batch batch = queue->wait_take();
    for (const std::string& item : batch.items) {
      const auto colon = item.find(':');
      const int p = std::stoi(item.substr(0, colon));
      const int i = std::stoi(item.substr(colon + 1));
      // Producers may interleave freely, but each one's numbers must arrive without gap or repeat.
      // last starts at -1, so the first number expected is 0.
      EXPECT_EQ(i, last[p] + 1);
      last[p] = i;
      ++count;
    }
    // Checked after the items, so nothing is lost should the final batch carry some.
    if (batch.finished) break;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, producers * each);
}

// WhenFull::wait: producers are held at the bound, each one's items keep
// their order, and the consumer never finds more than the bound waiting.
TEST(OutboundQueue, WaitingProducersAreHeldAtTheBound) {
  constexpr std::size_t limit = 8;  // bytes; every item is 3 or 4
  auto [first, consumer] = Queue::make(bytes(limit, Queue::WhenFull::wait));
  constexpr int producers = 3;
  constexpr int each = 300;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([producer = first, p] {
      for (int i = 0; i < each; ++i) {
        // With i % 10 an item such as "2:7" is three bytes long. Two make 6, and a third would
        // make 9, past the limit of 8, so producers do get held.
        EXPECT_EQ(producer.push(std::to_string(p) + ":" + std::to_string(i % 10)),
                  Queue::Pushed::queued);
      }
    });
  }
  // The threads have their own copies. Without this reset the queue would never end and the loop
  // below would not stop.
  first.reset();
  std::vector<int> seen(producers, 0);
  std::optional<std::string> item;
  while (consumer.queue().wait_pop(item) == Queue::Popped::item) {
    EXPECT_LE(consumer.queue().queued_bytes(), limit);
    const int p = (*item)[0] - '0';
    // seen[p] is the number of items already received from this producer, so its last digit is the
    // one the next item must carry.
    EXPECT_EQ(*item, std::to_string(p) + ":" + std::to_string(seen[p]++ % 10));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen, std::vector<int>(producers, each));
}

TEST(OutboundQueue, AFullWaitingQueueHoldsTheNextPushUntilATake) {
  Queue queue(bytes(2, Queue::WhenFull::wait));
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (const char* item : {"a", "b", "c"}) {
      EXPECT_EQ(queue.push(item), Queue::Pushed::queued);
      ++pushed;
    }
  });
  while (queue.queued_bytes() < 2) std::this_thread::yield();
  // Not an exact 2: the bytes are visible before the producer has counted its push, so pushed may
  // still lag behind.
  EXPECT_LT(pushed.load(), 3);  // the third waits for room
  std::optional<std::string> item;
  ASSERT_EQ(queue.wait_pop(item), Queue::Popped::item);
  EXPECT_EQ(*item, "a");
  // Taking "a" made room for "c". Joining first makes sure it is queued before the rest is
  // compared.
  producer.join();
  EXPECT_EQ(items(queue), (std::vector<std::string>{"b", "c"}));
}

// A producer waiting for room gives up when the queue ends, from either side.
TEST(OutboundQueue, TheEndReleasesAWaitingProducer) {
  struct Case {
    const char* name;
    void (*end)(Queue::Consumer&);
  };
  const Case cases[] = {
      {"consumer gone", [](Queue::Consumer& consumer) { consumer.reset(); }},
      {"finished", [](Queue::Consumer& consumer) { consumer.queue().finish(); }},
  };
  for (const Case& c : cases) {
    // "a" fills the bound of 1 and is never taken, so "b" can only be released by the end.
    auto [producer, consumer] = Queue::make(bytes(1, Queue::WhenFull::wait));
    ASSERT_EQ(producer.push("a"), Queue::Pushed::queued);
    std::atomic<bool> started{false};
    Queue::Pushed late = Queue::Pushed::queued;
    std::thread waiter([&, producer = producer] {
      started = true;
      late = producer.push("b");
    });
    while (!started) std::this_thread::yield();
    // The waiter may not have entered push yet. Whether it is already waiting or arrives later,
    // the answer has to be closed.
    c.end(consumer);
    waiter.join();
    EXPECT_EQ(late, Queue::Pushed::closed) << c.name;
  }
}

// A producer held back by a limit of its own waits for room while the
// queue's other producers, under the queue's wider bound, never wait.
TEST(OutboundQueue, PushWithinHoldsOnlyItsOwnProducer) {
  // Two limits are at work: 100 for the queue and 4 for each push_within. "abc" and "def" would
  // make 6, so the second one waits although the queue itself has plenty of room.
  Queue queue(bytes(100, Queue::WhenFull::refuse));
  ASSERT_EQ(queue.push_within("abc", 4), Queue::Pushed::queued);
  std::atomic<bool> pushed{false};
  std::thread held([&] {
    EXPECT_EQ(queue.push_within("def", 4), Queue::Pushed::queued);
    pushed = true;
  });
  EXPECT_EQ(queue.push("x"), Queue::Pushed::queued);  // "abc" and "x" fill the limit
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(items(queue), (std::vector<std::string>{"abc", "x"}));
  held.join();
  EXPECT_EQ(items(queue), (std::vector<std::string>{"def"}));
  // A lone item larger than the limit is admitted; the end releases a wait.
  EXPECT_EQ(queue.push_within("longer than four", 4), Queue::Pushed::queued);
  std::thread late([&] { EXPECT_EQ(queue.push_within("y", 4), Queue::Pushed::closed); });
  while (queue.queued_bytes() == 0) std::this_thread::yield();
  // With the 16 bytes of the long item still queued, "y" has no room under 4, so only the close
  // can release it.
  queue.close();
  late.join();
}

TEST(OutboundQueue, ALoneItemPastAWaitingBoundIsAdmitted) {
  // An item longer than the bound could never find enough room. It is let in when nothing else
  // waits, since its producer would otherwise wait forever.
  Queue queue(bytes(4, Queue::WhenFull::wait));
  EXPECT_EQ(queue.push("longer than the bound"), Queue::Pushed::queued);
  std::optional<std::string> item;
  EXPECT_EQ(queue.wait_pop(item), Queue::Popped::item);
  // The deadline has already come and the queue is empty but still open, which is reported apart
  // from the end.
  EXPECT_EQ(queue.wait_pop(item, std::chrono::steady_clock::now()), Queue::Popped::timed_out);
  EXPECT_TRUE(queue.finish());
  EXPECT_EQ(queue.wait_pop(item), Queue::Popped::end);
}

TEST(OutboundQueue, AWaitPastItsDeadlineIsNeitherItemNorEnd) {
  Queue queue(Queue::Bound{});
  // An empty batch alone does not mean the end; a consumer with a deadline has to look at
  // finished.
  Queue::Batch batch = queue.wait_take(std::chrono::steady_clock::now());
  EXPECT_TRUE(batch.items.empty());
  EXPECT_FALSE(batch.finished);
}

}  // namespace
}  // namespace base
