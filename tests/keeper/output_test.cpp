// A session's output between the terminal and the socket: replays after a
// reconnect with their grid epochs and mode journal, floods, and a client
// that stops reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <thread>

#include "keeper_harness.hpp"

namespace keeper::testing {
namespace {

using grid_epochs::GridEpoch;
using keeper_protocol::Role;

constexpr std::size_t four_mib = 4u << 20;

class KeeperOutput : public ::testing::Test {
 protected:
  PrivateDirs dirs_;
  KeeperProcess keeper_{dirs_};
};

TEST_F(KeeperOutput, ReconnectReplaysTheRingWithItsEpochsAndJournal) {
  auto first = hello(Role::app, self_pid);
  ASSERT_TRUE(first);
  Client& c = first->client;
  // Each step waits for a line of input, so the stream is quiet whenever
  // the test resizes and its length is exactly what arrived.
  c.send(spawn_message(1, "s",
                       {"/bin/sh", "-c",
                        "stty -echo; read x; printf '\\033[?2004h'; read x; "
                        "head -c 5000000 /dev/zero | tr '\\0' a; echo; echo FLOOD-DONE; "
                        "read x; echo LATE-$((1+1)); read x"}));
  ASSERT_TRUE(c.expect<control::Spawned>());
  c.input("s", "go\r");
  ASSERT_TRUE(c.wait_output("s", "\x1b[?2004h"));
  c.send(control::Resize{"s", 100, 30});
  ASSERT_TRUE(c.expect<control::Resized>());
  c.input("s", "go\r");
  ASSERT_TRUE(c.wait_output("s", "FLOOD-DONE\r\n", 30s));
  std::uint64_t resized_at = c.output["s"].size();
  c.send(control::Resize{"s", 120, 40});
  ASSERT_TRUE(c.expect<control::Resized>());
  std::string stream = c.output["s"];
  ASSERT_GT(stream.size(), 5'000'000u);
  c.close();
  ASSERT_TRUE(dirs_.wait_for_log("left (no goodbye)"));

  auto second = admitted_app(self_pid);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->welcome.sessions.size(), 1u);
  EXPECT_EQ(second->welcome.sessions[0].cols, 120);
  Client& d = second->client;
  d.send(control::Attach{"s"});
  auto grids = d.expect<control::Grids>();
  ASSERT_TRUE(grids);
  auto replay_frame = d.next(10s);
  ASSERT_TRUE(replay_frame && *replay_frame);
  const auto& replay = std::get<keeper_protocol::Data>(**replay_frame).bytes;

  // The mode set by dropped output leads the replay; the kept bytes are the
  // end of the stream, at most 4 MiB, with nothing renumbered.
  const std::string prefix = "\x1b[?2004h";
  ASSERT_EQ(replay.substr(0, prefix.size()), prefix);
  std::string kept = replay.substr(prefix.size());
  ASSERT_LE(kept.size(), four_mib);
  ASSERT_GE(kept.size(), four_mib - four_mib / 8);
  std::uint64_t base = stream.size() - kept.size();
  EXPECT_TRUE(stream.compare(base, kept.size(), kept) == 0);
  EXPECT_EQ(grids->grids,
            (grid_epochs::List{GridEpoch{0, 100, 30},
                               GridEpoch{resized_at - base + prefix.size(), 120, 40}}));

  // Live output continues the replay without a gap.
  d.input("s", "go\r");
  ASSERT_TRUE(d.wait_output("s", "LATE-2\r\n"));
  EXPECT_EQ(d.output["s"], replay + "LATE-2\r\n");
}

// Checks that the flood's lines count up from 1 without a gap or a repeat.
struct SequenceCheck {
  std::uint64_t next = 1;
  std::string partial;
  bool broken = false;
  std::uint64_t bytes = 0;

  void feed(std::string_view data) {
    bytes += data.size();
    std::size_t start = 0;
    for (std::size_t i = data.find('\n'); i != std::string_view::npos; i = data.find('\n', i + 1)) {
      std::string_view line = data.substr(start, i - start);
      if (!partial.empty()) {
        partial.append(line);
        line = partial;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (error != std::errc() || end != line.data() + line.size() || value != next) broken = true;
      ++next;
      partial.clear();
      start = i + 1;
    }
    partial.append(data.substr(start));
  }
};

TEST_F(KeeperOutput, AFloodArrivesWholeAndInOrderWhileAnotherSessionAnswers) {
  constexpr std::uint64_t lines = 21'000'000;  // about 200 MB through the terminal
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  SequenceCheck flood;
  c.on_data = [&](const std::string& id, std::string_view bytes) {
    if (id == "flood") {
      flood.feed(bytes);
    } else {
      c.output[id] += bytes;
    }
  };
  c.send(spawn_message(1, "echo", {"/bin/sh"}));
  ASSERT_TRUE(c.expect<control::Spawned>());
  // Through cat, so the terminal gets large writes rather than one per line.
  c.send(spawn_message(2, "flood", {"/bin/sh", "-c", "seq 1 " + std::to_string(lines) + " | cat"}));

  int pings = 0;
  int answered = 0;
  int answered_during_flood = 0;
  // Seconds enough for a loaded machine, inside the test's own time-out.
  auto deadline = Clock::now() + 240s;
  auto ping_sent = Clock::now();
  bool exited = false;
  while (Clock::now() < deadline && !(exited && flood.next > lines && answered == pings)) {
    if (answered == pings && Clock::now() - ping_sent > 100ms && flood.next <= lines) {
      c.input("echo", "echo ping-$((" + std::to_string(pings) + "+1000))\r");
      ++pings;
      ping_sent = Clock::now();
    }
    auto frame = c.next(1s);
    if (frame && *frame) {
      if (auto* message = std::get_if<keeper_protocol::Control>(&**frame)) {
        if (auto* end = std::get_if<control::Exited>(message); end && end->id == "flood") {
          exited = true;
          EXPECT_EQ(end->code, 0u);
        }
      }
    }
    if (answered < pings &&
        c.output["echo"].find("ping-" + std::to_string(answered + 1000)) != std::string::npos) {
      ++answered;
      if (flood.next <= lines) ++answered_during_flood;
    }
  }
  EXPECT_FALSE(flood.broken);
  EXPECT_EQ(flood.next, lines + 1);
  EXPECT_TRUE(flood.partial.empty());
  EXPECT_TRUE(exited);
  EXPECT_GT(pings, 1);
  EXPECT_EQ(answered, pings);
  // The other session answers while the flood goes on: its answers come
  // between the flood's bytes, not after them.
  EXPECT_GE(answered_during_flood, 1) << "the other session stopped answering";
}

// An application of the protocol before output was counted: nothing holds
// the flood back but the queue's bound.
TEST_F(KeeperOutput, AClientThatStopsReadingIsDroppedNotHoarded) {
  auto stalled = hello(Role::app, self_pid, {}, "/nonexistent/quorvane",
                       keeper_protocol::consumed_protocol - 1);
  ASSERT_TRUE(stalled);
  stalled->client.send(spawn_message(
      1, "flood", {"/bin/sh", "-c", "while :; do head -c 100000000 /dev/zero; done"}));
  // The test never reads from this connection again.
  ASSERT_TRUE(dirs_.wait_for_log("stopped reading", 120s));
  ASSERT_TRUE(dirs_.wait_for_log("left (no goodbye)"));
  ASSERT_TRUE(keeper_.running());
  // What the allocator kept of the dropped queue goes back to the system.
  EXPECT_TRUE(dirs_.wait_for_log("bytes closed; its memory went back to the system", 30s));

  // The flood goes on into the ring only: the keeper stops growing. Measured
  // over an amount of output, not a time: 128 MiB more read from the
  // terminal, twice the growth allowed.
  long after_drop = keeper_.resident_kib();
  long long read_at_drop = keeper_.bytes_read();
  ASSERT_GE(read_at_drop, 0);
  constexpr long long more = 128ll << 20;
  for (auto deadline = Clock::now() + 120s;
       keeper_.bytes_read() - read_at_drop < more && Clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(keeper_.bytes_read() - read_at_drop, more);
  long later = keeper_.resident_kib();
  EXPECT_LT(later - after_drop, 64 * 1024) << after_drop << " KiB, then " << later << " KiB";

  // The next application adopts the session with its replay.
  auto next = admitted_app(self_pid);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->welcome.sessions.size(), 1u);
  next->client.send(control::Kill{"flood"});
  next->client.send(control::Attach{"flood"});
  ASSERT_TRUE(next->client.expect<control::Grids>(10s));
  auto replay = next->client.next(10s);
  ASSERT_TRUE(replay && *replay);
  EXPECT_GE(std::get<keeper_protocol::Data>(**replay).bytes.size(), four_mib - four_mib / 8);
}

// An application that says what it took in, and has stopped reading: the
// session's reader leaves the terminal unread once a window of output is
// outstanding, so the program waits on its terminal instead of the keeper
// queueing its flood. Ctrl+C still reaches it, and what the application
// reads when it reads again is the little that was outstanding, then the
// shell going on.
TEST_F(KeeperOutput, AFloodWaitsOnItsTerminalWhileTheApplicationIsBehind) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  ASSERT_TRUE(c.counts);
  c.send(spawn_message(
      1, "flood",
      {"/bin/sh", "-c", "trap 'echo interrupted' INT; yes; echo after-$((6*7)); exec sleep 600"}));
  ASSERT_TRUE(c.expect<control::Spawned>());
  // Not read from here on: the terminal's reads stop once the window is out.
  long long read = -1;
  for (auto deadline = Clock::now() + 120s; Clock::now() < deadline;) {
    std::this_thread::sleep_for(1s);
    const long long now = keeper_.bytes_read();
    if (now == read && now > 0) break;
    read = now;
  }
  ASSERT_EQ(keeper_.bytes_read(), read) << "the keeper kept reading the flood";
  EXPECT_LT(read, 8ll << 20);
  c.input("flood", "\x03");
  ASSERT_TRUE(c.wait_output("flood", "after-42", 60s));
  EXPECT_LT(c.output["flood"].size(), std::size_t{8} << 20);
}

}  // namespace
}  // namespace keeper::testing
