// The consumer's batching on a manual clock: what it hands on, in which
// pieces and at which moment, with grid reports and exits behind the output
// that came before them.
#include "host/core/consumer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include "host/core/session.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using core::RawOutput;
using Clock = std::chrono::steady_clock;

// Records arrive at scripted moments; waiting moves the clock.
class ManualIo final : public core::ConsumerIo {
 public:
  // Records must be added in order of time, since next() looks only at the front of the script.
  void at(Clock::duration when, RawOutput record) { script_.push_back({start_ + when, record}); }
  void data(Clock::duration when, std::string bytes) {
    at(when, RawOutput{RawOutput::Data{std::move(bytes)}});
  }

  base::Clock& clock() override { return clock_; }
  // Once the script is empty the stream counts as closed, which is what ends a run. A record due
  // exactly at the deadline is still handed over. One due later stays in the script: with a
  // deadline at 1.5 ms and a record at 3 ms, the clock moves to 1.5 ms, out is left alone and a
  // later call gets the record. Without a deadline the clock jumps straight to the record.
  core::Received next(std::optional<Mono> deadline, std::optional<RawOutput>& out) override {
    if (script_.empty()) return core::Received::closed;
    auto& [when, record] = script_.front();
    if (deadline && when > *deadline) {
      move_to(*deadline);
      return core::Received::timed_out;
    }
    move_to(when);
    out = std::move(record);
    script_.pop_front();
    return core::Received::value;
  }

  Clock::duration elapsed() { return clock_.now() - start_; }

 private:
  // Time never runs backwards: a record or deadline already past leaves the clock where it is.
  void move_to(Mono at) {
    if (at > clock_.now()) clock_.advance(at - clock_.now());
  }

  // Must stay declared before clock_, which is initialised from it.
  const Mono start_ = Mono() + 1h;
  test_support::ManualClock clock_{start_, base::Clock::Wall()};
  std::deque<std::pair<Mono, RawOutput>> script_;
};

struct Event {
  std::string what;  // "data", "grid", "exit"
  std::string text;
  // Time since the start of the script, read from the manual clock while the sink is being called.
  Clock::duration when;
  bool operator==(const Event&) const = default;
};

class RecordingSink final : public core::ConsumerSink {
 public:
  explicit RecordingSink(ManualIo& io) : io_(io) {}
  void data(std::string text) override {
    events.push_back({"data", std::move(text), io_.elapsed()});
  }
  void grid(std::uint16_t cols, std::uint16_t rows) override {
    events.push_back({"grid", std::to_string(cols) + "x" + std::to_string(rows), io_.elapsed()});
  }
  void exit(std::uint32_t code) override {
    events.push_back({"exit", std::to_string(code), io_.elapsed()});
  }
  std::vector<Event> events;

 private:
  // Not owned: the ManualIo has to outlive the sink.
  ManualIo& io_;
};

std::vector<Event> run(ManualIo& io) {
  RecordingSink sink(io);
  core::run_consumer(io, sink);
  return sink.events;
}

TEST(Consumer, OneLargeReadIsHandedOnAtOnce) {
  ManualIo io;
  io.data(0ms, std::string(10000, 'a'));
  io.data(50ms, "later");
  const auto events = run(io);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text.size(), 10000u);
  EXPECT_EQ(events[0].when, 0ms) << "no waiting for the 4 ms deadline";
}

TEST(Consumer, TricklingBlocksAreBatchedWithinTheWindow) {
  ManualIo io;
  for (int i = 0; i < 12; ++i) io.data(std::chrono::microseconds(i * 700), std::string(100, 'x'));
  io.data(30ms, "next");
  const auto events = run(io);
  ASSERT_GE(events.size(), 2u);
  // The first batch leaves 4 ms after its first block, within one further wait.
  EXPECT_GE(events[0].when, core::batch_window);
  EXPECT_LE(events[0].when, core::batch_window + core::gather_step);
  std::size_t batched = events[0].text.size() / 100;
  EXPECT_GE(batched, 5u);
  EXPECT_LT(batched, 12u);
  // Wherever the batches are cut, no byte may be lost, repeated or moved.
  std::string all;
  for (const auto& event : events) all += event.text;
  EXPECT_EQ(all, std::string(1200, 'x') + "next");
}

TEST(Consumer, AQuietGapEndsTheBatch) {
  ManualIo io;
  io.data(0ms, "a");
  io.data(3ms, "b");  // more than one 1.5 ms wait after the first
  const auto events = run(io);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "a");
  EXPECT_LE(events[0].when, core::gather_step);
  EXPECT_EQ(events[1].text, "b");
}

// 5000 bytes are below the 8192 limit and wait; the second block makes 10000, which leave at 1 ms
// in one piece, without "c".
TEST(Consumer, EightKibibytesFlushWithoutWaiting) {
  ManualIo io;
  io.data(0ms, std::string(5000, 'a'));
  io.data(1ms, std::string(5000, 'b'));
  io.data(2ms, "c");
  const auto events = run(io);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text.size(), 10000u);
  EXPECT_EQ(events[0].when, 1ms);
}

struct Case {
  const char* name;
  std::vector<std::pair<int, std::string>> blocks;  // (ms, bytes)
  std::vector<std::string> batches;
};

// The reads are 10 ms apart, so each batch has ended before the next read. A started character is
// held for the following batch, and a read that completes none produces no event at all. When the
// stream closes, the two held bytes become a single replacement character.
TEST(Consumer, CharactersAreCutWhole) {
  const std::vector<Case> cases = {
      {"split across reads", {{0, "a\xC3"}, {10, "\xA9z"}}, {"a", "\xC3\xA9z"}},
      {"invalid inside", {{0, "a\xFFz"}}, {"a\xEF\xBF\xBDz"}},
      {"unfinished at the end", {{0, "ok\xE2\x82"}}, {"ok", "\xEF\xBF\xBD"}},
      {"four bytes in three reads",
       {{0, "\xF0\x9F"}, {10, "\x98"}, {20, "\x80!"}},
       {"\xF0\x9F\x98\x80!"}},
  };
  for (const auto& c : cases) {
    ManualIo io;
    for (const auto& [ms, bytes] : c.blocks) io.data(std::chrono::milliseconds(ms), bytes);
    std::vector<std::string> batches;
    for (const auto& event : run(io)) batches.push_back(event.text);
    EXPECT_EQ(batches, c.batches) << c.name;
  }
}

// All three records fall within one batching window, so only the grid report keeps "before" and
// "after" apart.
TEST(Consumer, AGridReportLandsBehindTheOutputBeforeIt) {
  ManualIo io;
  io.data(0ms, "before");
  io.at(500us, RawOutput{RawOutput::Grid{100, 40}});
  io.data(1ms, "after");
  const auto events = run(io);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "before");
  EXPECT_EQ(events[1].what, "grid");
  EXPECT_EQ(events[1].text, "100x40");
  EXPECT_EQ(events[2].text, "after");
}

TEST(Consumer, TheExitComesAfterTheLastOutputWithNothingHeldBack) {
  ManualIo io;
  io.data(0ms, "last words\x1b[");  // an unfinished sequence the optimiser may hold
  io.data(100us, "\xE2\x82");       // and an unfinished character
  io.at(200us, RawOutput{RawOutput::Exit{3}});
  const auto events = run(io);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().what, "exit");
  EXPECT_EQ(events.back().text, "3");
  std::string before;
  // The text is joined because the number of pieces is left open; the loop stops short of the exit
  // event.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) before += events[i].text;
  EXPECT_EQ(before, "last words\x1b[\xEF\xBF\xBD");
}

}  // namespace

// Long ASCII runs are skipped a word at a time: a character cut by the end,
// an invalid byte or a whole character is still found wherever it falls.
TEST(Consumer, PrefixCutFindsCharactersAtEveryPosition) {
  // Lengths 0 to 17 put the character at every offset of two eight-byte words and just beyond.
  for (std::size_t at = 0; at <= 17; ++at) {
    const std::string plain(at, 'a');
    std::string pending = plain + "\xE2\x82";
    EXPECT_EQ(core::take_utf8_prefix(pending), plain) << at;
    // The cut character stays in pending, where later bytes can still complete it.
    EXPECT_EQ(pending, "\xE2\x82") << at;

    pending = plain + "\xC3\xA9" + std::string(9, 'b');
    EXPECT_EQ(core::take_utf8_prefix(pending), plain + "\xC3\xA9" + std::string(9, 'b')) << at;
    EXPECT_TRUE(pending.empty()) << at;

    // 0xFF can never begin a character, so it is replaced at once instead of being held back.
    pending = plain + "\xFF" + std::string(9, 'b');
    EXPECT_EQ(core::take_utf8_prefix(pending), plain + "\xEF\xBF\xBD" + std::string(9, 'b')) << at;
    EXPECT_TRUE(pending.empty()) << at;
  }
}
