// Sessions through Core with real shells: in the keeper and in the host,
// their input, sizes, output history and exits; many sessions at once.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core_fixture.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/pty_client/pty_client.hpp"
#include "support/temp_dir.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

TEST_F(CoreTest, AKeeperSessionTakesInputResizesAndCloses) {
  auto core = make_core();
  auto session = core->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  const std::string id = session->id;
  EXPECT_EQ(core->local_terminal_count(), 0u) << "the keeper runs it";
  EXPECT_EQ(session->status, "running");
  ASSERT_TRUE(core->write_input(id, "echo hi-$((40+2)) $QUORVANE_SESSION_ID\n"));
  EXPECT_TRUE(shows(*core, id, "hi-42 " + id)) << history(*core, id);

  ASSERT_TRUE(core->resize_session(id, 100, 40));
  ASSERT_TRUE(core->write_input(id, "stty size\n"));
  EXPECT_TRUE(shows(*core, id, "40 100")) << history(*core, id);
  auto buffer = core->viewers().session_buffer(id);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->grids.front(), (grid_epochs::GridEpoch{0, 80, 24}));
  EXPECT_EQ(buffer->grids.back().cols, 100);
  EXPECT_EQ(buffer->grids.back().rows, 40);
  EXPECT_GT(buffer->grids.back().offset, 0u);

  // Windows that show the session get its output at its offsets.
  core::TestSeam::with_inner(*core, [](core::Inner& inner) { inner.windows.bind("main", "work"); });
  core->subscribe_window("main", id);
  ASSERT_TRUE(core->write_input(id, "echo shown-$((2*3))\n"));
  EXPECT_TRUE(shows(*core, id, "shown-6"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(link_->mutex);
    std::string all;
    for (const auto& e : link_->emitted) all += e.text;
    return all.find("shown-6") != std::string::npos;
  }));
  {
    std::lock_guard lock(link_->mutex);
    const auto text = history(*core, id);
    const auto& first = link_->emitted.front();
    EXPECT_EQ(first.label, "main");
    auto start = core->viewers().session_buffer(id)->start_offset;
    EXPECT_EQ(text.substr(first.offset - start, first.text.size()), first.text);
  }

  ASSERT_EQ(core->list_sessions().size(), 1u);
  EXPECT_TRUE(core->close_session(id));
  EXPECT_TRUE(core->list_sessions().empty());
  EXPECT_FALSE(core->close_session(id));
  EXPECT_FALSE(core->write_input(id, "x"));
}

TEST_F(CoreTest, TheGridIsClampedToWhatATerminalCanShow) {
  auto core = make_core(false);
  const std::vector<
      std::pair<std::optional<std::pair<std::uint16_t, std::uint16_t>>, std::pair<int, int>>>
      cases = {{std::nullopt, {120, 30}},
               {std::make_pair(std::uint16_t{0}, std::uint16_t{0}), {2, 1}},
               {std::make_pair(std::uint16_t{5000}, std::uint16_t{5000}), {1600, 500}}};
  for (const auto& [size, expected] : cases) {
    auto spawn = request();
    spawn.size = size;
    auto session = core->spawn_session(spawn);
    ASSERT_TRUE(session) << session.error();
    auto buffer = core->viewers().session_buffer(session->id);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->grids.front().cols, expected.first);
    EXPECT_EQ(buffer->grids.front().rows, expected.second);
    core->close_session(session->id);
  }
}

// The exit note comes after every byte the program wrote before it ended,
// in the host's own terminals and in the keeper's.
TEST_F(CoreTest, TheExitNoteFollowsTheLastOutput) {
  for (const bool keeper : {false, true}) {
    SCOPED_TRACE(keeper ? "keeper" : "host");
    auto core = make_core(keeper);
    auto spawn = request();
    auto session = core->spawn_session(spawn);
    ASSERT_TRUE(session) << session.error();
    const std::string id = session->id;
    // Input is not echoed, so every x comes from the program.
    ASSERT_TRUE(core->write_input(id, "stty -echo; echo ready-$((1+1))\n"));
    ASSERT_TRUE(shows(*core, id, "ready-2\r\n"));
    ASSERT_TRUE(core->write_input(id, "head -c 300000 /dev/zero | tr '\\0' x; exit 3\n"));
    ASSERT_TRUE(shows(*core, id, "Terminal exited with status 3")) << history(*core, id).size();
    const std::string text = history(*core, id);
    const auto ready = text.find("ready-2\r\n") + 9;
    const auto note = text.find("\r\n\x1b[31mTerminal exited with status 3\x1b[0m\r\n");
    ASSERT_NE(note, std::string::npos);
    EXPECT_EQ(note + 42, text.size()) << "the note comes last";
    const std::string program = text.substr(ready, note - ready);
    EXPECT_EQ(std::count(program.begin(), program.end(), 'x'), 300000)
        << "every byte before the note";
    EXPECT_EQ(program.find_first_not_of("x$# "), std::string::npos) << program.substr(0, 100);
    auto listed = core->list_sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, "exited");
    EXPECT_EQ(listed[0].exit_code, 3u);

    // Status 0 closes the tab.
    auto clean = core->spawn_session(spawn);
    ASSERT_TRUE(clean) << clean.error();
    ASSERT_TRUE(core->write_input(clean->id, "exit 0\n"));
    EXPECT_TRUE(eventually([&] { return !core->viewers().session_buffer(clean->id); }));
    core->close_session(id);
  }
}

TEST_F(CoreTest, AFloodInOneSessionDoesNotHoldBackAnothersEcho) {
  auto core = make_core();
  auto flood = core->spawn_session(request());
  auto quiet = core->spawn_session(request());
  ASSERT_TRUE(flood && quiet);
  ASSERT_TRUE(core->write_input(flood->id, "yes flood-flood-flood-flood\n"));
  ASSERT_TRUE(
      eventually([&] { return core->viewers().session_buffer(flood->id)->end_offset > 1000000; }));
  for (int i = 0; i < 3; ++i) {
    const std::string word = "echo-" + std::to_string(i) + "-done";
    ASSERT_TRUE(core->write_input(quiet->id, "echo " + word + "\n"));
    ASSERT_TRUE(shows(*core, quiet->id, "\n" + word)) << history(*core, quiet->id);
    // Still flooding when the echo arrived: the echo did not wait for it.
    const auto at_echo = core->viewers().session_buffer(flood->id)->end_offset;
    EXPECT_TRUE(eventually(
        [&] { return core->viewers().session_buffer(flood->id)->end_offset > at_echo; }));
  }
  core->close_session(flood->id);
  core->close_session(quiet->id);
}

// Every session thread ends with its session: 50 sessions flooding their
// terminals with `yes`, closed, leave the thread count where it was. (The
// host's own terminals: their output holds back at the terminal when the
// host falls behind, where a keeper would give up on a host that cannot
// keep up with 50 floods at once.)
TEST_F(CoreTest, ClosingFiftyFloodingSessionsLeavesNoThreadBehind) {
  constexpr int kSessions = 50;
  auto core = make_core(false);
  // A sanitizer may start a thread of its own with the process's second one.
  std::thread([] {}).join();
  const std::size_t baseline = thread_count();
  std::vector<std::string> ids;
  // All are started before any floods: a session started beside the
  // floods of the earlier ones waits its turn on a loaded machine's cores.
  for (int i = 0; i < kSessions; ++i) {
    auto session = core->spawn_session(request());
    ASSERT_TRUE(session) << session.error();
    ids.push_back(session->id);
  }
  for (const auto& id : ids) ASSERT_TRUE(core->write_input(id, "yes\n"));
  for (const auto& id : ids) {
    EXPECT_TRUE(eventually([&] { return core->viewers().session_buffer(id)->end_offset > 1000; }));
  }
  // Four threads a session at least. Not counted from the baseline: threads
  // of an earlier test in this process (a pool's idle workers) may leave
  // meanwhile and hide as many new ones.
  EXPECT_GE(thread_count(), 4u * kSessions);
  // Closed all at once: one after another, each close waited on its
  // session's threads while the remaining floods held the cores, most of
  // the case's time on a loaded machine. The closers have ended before the
  // threads are counted.
  std::atomic<int> closed{0};
  {
    std::vector<std::thread> closers;
    for (const auto& id : ids) {
      closers.emplace_back([&core, &closed, id] { closed += core->close_session(id) ? 1 : 0; });
    }
    for (auto& closer : closers) closer.join();
  }
  EXPECT_EQ(closed.load(), kSessions);
  EXPECT_TRUE(eventually([&] { return thread_count() <= baseline; }, 30s))
      << thread_count() << " threads, " << baseline << " before";
}

// The same for sessions in the keeper, whose exit travels in band.
TEST_F(CoreTest, ClosingKeeperSessionsLeavesNoThreadBehind) {
  constexpr int kSessions = 20;
  auto core = make_core();
  ASSERT_TRUE(core->initialize());  // links the keeper before anything is counted
  ASSERT_TRUE(core->keeper_client());
  const std::size_t baseline = thread_count();
  // Odd ones end by themselves once this file exists (not after a time: on a
  // loaded machine a tab that closed itself would hide its ticks), even ones
  // run until closed.
  test_support::TempDir folder("quorvane-core");
  const std::string stop = (folder / "stop").string();
  std::vector<std::string> ids;
  for (int i = 0; i < kSessions; ++i) {
    auto session = core->spawn_session(request());
    ASSERT_TRUE(session) << session.error();
    const std::string limit = i % 2 ? "[ ! -e '" + stop + "' ]" : ":";
    ASSERT_TRUE(core->write_input(
        session->id,
        "n=0; while " + limit + "; do echo tick; n=$((n+1)); sleep 0.02; done; exit 0\n"));
    ids.push_back(session->id);
  }
  EXPECT_EQ(core->local_terminal_count(), 0u);
  for (const auto& id : ids) EXPECT_TRUE(shows(*core, id, "tick\r\ntick"));
  // Two threads a keeper session: its writer and its consumer, which reads
  // the keeper's channel itself.
  EXPECT_GE(thread_count(), baseline + 2 * kSessions);
  std::ofstream{stop};
  for (int i = 0; i < kSessions; i += 2) EXPECT_TRUE(core->close_session(ids[i]));
  EXPECT_TRUE(eventually([&] { return core->list_sessions().empty(); }, 30s));
  EXPECT_TRUE(eventually([&] { return thread_count() <= baseline; }, 30s))
      << thread_count() << " threads, " << baseline << " before";
}

// The process ends right after `shutdown`: it returns only once no session's
// consumer holds `Core` any more, so that none is still closing its session
// while the exit tears down what it uses. Flooding sessions leave their
// consumers a full channel to get through; the keeper is lost outright
// before, so that `shutdown` has no keeper's end to wait for.
TEST_F(CoreTest, AShutdownLeavesNoSessionThreadHoldingTheCore) {
  for (const bool keeper : {false, true}) {
    auto core = make_core(keeper);
    for (int i = 0; i < 4; ++i) {
      auto session = core->spawn_session(request());
      ASSERT_TRUE(session) << session.error();
      ASSERT_TRUE(core->write_input(session->id, "yes\n"));
      EXPECT_TRUE(eventually(
          [&] { return core->viewers().session_buffer(session->id)->end_offset > 1000; }));
    }
    if (auto client = core->keeper_client()) {
      ::kill(static_cast<pid_t>(client->keeper_pid()), SIGKILL);
      ASSERT_TRUE(eventually([&] { return !client->alive(); }));
    }
    core->shutdown();
    // This test's reference and the fixture's, no other.
    EXPECT_EQ(core.use_count(), 2) << (keeper ? "keeper" : "host");
  }
}

// Two first tabs with no keeper running: one keeper is launched, and both
// sessions live in it.
TEST_F(CoreTest, RacingFirstTabsShareOneKeeper) {
  auto core = make_core();
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<std::string> errors;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      auto session = core->spawn_session(request());
      if (!session) {
        std::lock_guard lock(mutex);
        errors.push_back(session.error());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(core->list_sessions().size(), 6u);
  EXPECT_EQ(core->local_terminal_count(), 0u) << "no session opened outside the keeper";
}

// Many threads spawn, type, resize and close at once; the lock order keeps
// them from waiting on each other for ever.
TEST_F(CoreTest, ConcurrentSessionWorkFinishes) {
  auto core = make_core();
  std::vector<std::thread> threads;
  std::atomic<int> spawned{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        auto session = core->spawn_session(request());
        if (!session) continue;
        ++spawned;
        for (int i = 0; i < 5; ++i) {
          core->write_input(session->id, "echo t" + std::to_string(t) + "\n");
          (void)core->resize_session(session->id, static_cast<std::uint16_t>(60 + i + t),
                                     static_cast<std::uint16_t>(20 + round));
          core->list_sessions();
          core->session_counts();
        }
        if (round % 2 == 0) core->write_input(session->id, "exit 1\n");
        core->close_session(session->id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(spawned.load(), 32);
  EXPECT_TRUE(core->list_sessions().empty());
}

std::uint64_t status_mask(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1), nullptr, 16);
  }
  return ~0ull;
}

// The shell prints its own signal masks with builtins only: while it waits
// for a child such as grep, dash blocks every signal, and a grep would read
// that mask instead of the one the shell started with.
constexpr const char* own_signal_masks =
    "while IFS= read -r l; do case $l in Sig[BI]*) printf '%s\\n' \"$l\";; esac; done "
    "< /proc/$$/status\n";

// The host blocks SIGTERM for its own use and may ignore signals; a keeper it
// launches starts with none blocked and none ignored that it did not ask for.
TEST_F(CoreTest, TheKeeperStartsWithCleanSignals) {
  auto core = make_core();
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
  auto previous = ::signal(SIGQUIT, SIG_IGN);
  auto session = core->spawn_session(request());
  ::signal(SIGQUIT, previous);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(session) << session.error();
  const auto keeper = static_cast<pid_t>(core->keeper_client()->keeper_pid());
  EXPECT_EQ(status_mask(keeper, "SigBlk") & (1ull << (SIGTERM - 1)), 0u);
  EXPECT_EQ(status_mask(keeper, "SigIgn") & (1ull << (SIGQUIT - 1)), 0u);
  ASSERT_TRUE(core->write_input(session->id, own_signal_masks));
  EXPECT_TRUE(shows(*core, session->id, "SigBlk:\t0000000000000000"))
      << history(*core, session->id);

  // A shell the host opens itself starts the same way.
  auto local = make_core(false);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
  auto own = local->spawn_session(request());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(local->local_terminal_count(), 1u);
  ASSERT_TRUE(local->write_input(own->id, own_signal_masks));
  EXPECT_TRUE(shows(*local, own->id, "SigBlk:\t0000000000000000")) << history(*local, own->id);
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// A host in another session takes over: this one ends its sessions, its
// keeper with them, and its main loop.
TEST_F(CoreTest, EndingForATakeoverEndsTheSessionsAndTheKeeper) {
  auto core = make_core();
  auto session = core->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  const auto keeper = static_cast<std::int32_t>(core->keeper_client()->keeper_pid());
  core->end_for_takeover();
  EXPECT_TRUE(core->exiting());
  EXPECT_TRUE(link_->exited);
  EXPECT_TRUE(core->list_sessions().empty());
  EXPECT_TRUE(security::imp::wait_for_exit(keeper, 5000ms));
  EXPECT_FALSE(core->retire_idle_host()) << "an exiting host launches no keeper";
}

TEST(HeadlessLink, ExitEndsTheMainLoopThroughItsCallback) {
  int exits = 0;
  core::HeadlessLink link([&] { ++exits; });
  EXPECT_FALSE(link.connected());
  link.emit_data("main", "s", 0, "ignored");
  link.exit();
  EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace core_test
