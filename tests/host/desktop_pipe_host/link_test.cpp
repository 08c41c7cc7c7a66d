// PipeLink through a real connection: windows opened, failed, timed out on
// the link's clock and given up when the application goes; the leaving
// notice sent once; a client that stops reading is let go at the bound and
// replays by offset without a gap when it comes back; a client behind a
// flood misses output, is told where it went and catches up by attaching;
// output behind a large replay still being written is not left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "host/desktop_pipe_host/pipe_fixture.hpp"

namespace pipe_test {
namespace {

using desktop_pipe::HostMsg;
using desktop_pipe::OpenOutcome;
namespace host_msg = desktop_pipe::host_msg;

desktop_pipe::OpenWindow window_named(const std::string& label) {
  desktop_pipe::OpenWindow window;
  window.label = label;
  window.title = "work";
  window.visible = true;
  return window;
}

// The next message of a kind, others skipped.
template <class T>
std::optional<T> next_of(PipeClient& client, std::chrono::milliseconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto message = client.next_message(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!message) return std::nullopt;
    if (auto* found = std::get_if<T>(&*message)) return *found;
  }
  return std::nullopt;
}

// The arguments that attach at 80x24 with a claim, the whole history replayed.
nlohmann::json attach_whole(const std::string& session) {
  return {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", true}};
}

// Attaches at 80x24 with a claim, resuming from `held` of `stream`.
std::optional<desktop_pipe::host_msg::Reply> attach_from(PipeClient& client,
                                                         const std::string& session,
                                                         std::uint64_t held,
                                                         const std::string& stream) {
  return client.call("attach_session", {{"sessionId", session},
                                        {"cols", 80},
                                        {"rows", 24},
                                        {"claim", true},
                                        {"fromOffset", held},
                                        {"fromStream", stream}});
}

TEST_F(PipeTest, OpenWindowOpensOrFailsAsTheApplicationAnswers) {
  start();
  PipeClient client = attached();
  struct Case {
    OpenOutcome outcome;
    std::string error;  // empty: opened
  };
  const std::vector<Case> cases = {
      {OpenOutcome::window(), ""},
      {OpenOutcome::no_native_window(), ""},
      {OpenOutcome::failed("no display"), "window terminal-x did not open: no display"},
  };
  for (const auto& c : cases) {
    auto opening = std::async(std::launch::async,
                              [&] { return link->open_window(window_named("terminal-x")); });
    auto open = next_of<host_msg::Open>(client);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->window.label, "terminal-x");
    client.send(desktop_pipe::client_msg::Opened{open->request, "terminal-x", c.outcome});
    auto result = opening.get();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->no_native_window, c.outcome.outcome == OpenOutcome::Kind::no_native_window);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_TRUE(link->has_window("terminal-x"));
  // Destroying a window forgets its label before the request goes.
  ASSERT_TRUE(link->window("terminal-x",
                           {desktop_pipe::window_op::Focus{}, desktop_pipe::window_op::Destroy{}}));
  EXPECT_FALSE(link->has_window("terminal-x"));
  auto ops = next_of<host_msg::Window>(client);
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->ops.size(), 2u);
}

TEST_F(PipeTest, AnUnansweredOpenTimesOutOnTheLinksClockAndDestroysTheWindow) {
  auto clock = std::make_shared<test_support::ManualClock>();
  desktop_pipe::link::PipeLink::Options options;
  options.clock = clock;
  start(std::move(options));
  PipeClient client = attached();
  auto opening = std::async(std::launch::async,
                            [&] { return link->open_window(window_named("terminal-late")); });
  auto open = next_of<host_msg::Open>(client);
  ASSERT_TRUE(open);
  EXPECT_EQ(opening.wait_for(200ms), std::future_status::timeout);
  clock->advance(std::chrono::seconds(15));
  auto result = opening.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window terminal-late did not open in 15s");
  auto destroy = next_of<host_msg::Window>(client);
  while (destroy && destroy->label != "terminal-late") destroy = next_of<host_msg::Window>(client);
  ASSERT_TRUE(destroy);
  EXPECT_EQ(destroy->label, "terminal-late");
  ASSERT_EQ(destroy->ops.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<desktop_pipe::window_op::Destroy>(destroy->ops[0]));
  // A late answer finds nothing waiting.
  client.send(
      desktop_pipe::client_msg::Opened{open->request, "terminal-late", OpenOutcome::window()});
  EXPECT_TRUE(client.call("session_folder", {{"sessionId", "x"}}));
  EXPECT_FALSE(link->has_window("terminal-late"));
}

TEST_F(PipeTest, AnOpenFailsAtOnceWhenTheApplicationGoesOrIsNotThere) {
  start();
  auto none = link->open_window(window_named("terminal-none"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no desktop is connected to open window terminal-none");
  std::optional<PipeClient> client(attached());
  auto opening =
      std::async(std::launch::async, [&] { return link->open_window(window_named("terminal-y")); });
  ASSERT_TRUE(next_of<host_msg::Open>(*client));
  client.reset();
  // At once: well inside the 15 s the open would wait otherwise.
  ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
  auto result = opening.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window terminal-y did not open: the desktop went away");
}

// A runtime worker must never wait the 15 s an open may take: asking for a
// window there is refused at once, before anything is sent.
TEST_F(PipeTest, AWindowIsNeverAwaitedOnARuntimeWorker) {
  start();
  PipeClient client = attached();
  auto asked = rt::spawn(
      [](std::shared_ptr<desktop_pipe::link::PipeLink> link) -> boost::asio::awaitable<bool> {
        try {
          (void)link->open_window(window_named("terminal-w"));
        } catch (const std::logic_error&) {
          co_return true;
        }
        co_return false;
      }(link));
  EXPECT_TRUE(rt::block_on(std::move(asked).join()));
  EXPECT_FALSE(next_of<host_msg::Open>(client, 1s)) << "no request reached the application";
}

TEST_F(PipeTest, TheHostSaysItIsLeavingOnce) {
  start();
  PipeClient client = attached();
  link->close_all_windows();
  link->shutdown();
  auto leaving = next_of<host_msg::Leaving>(client);
  ASSERT_TRUE(leaving);
  EXPECT_EQ(leaving->reason, "handoff");
  EXPECT_FALSE(next_of<host_msg::Leaving>(client, 1s));
  EXPECT_TRUE(link->has_left());
}

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The application stops reading while `yes` floods: past the bound the host
// closes the connection instead of keeping the output. The flood is three
// times the bound and then ends, so that the application that comes back
// reads its replay at its own pace: a reader slower than the flood (a
// sanitizer build on a loaded machine) would otherwise be let go again
// before its answer. Back again, the application resumes from the offset it
// holds and its replay is followed by live output from exactly its end.
TEST_F(PipeTest, AClientThatStopsReadingIsLetGoAndReplaysWithoutAGap) {
  constexpr std::size_t bound = 8 * 1024 * 1024;
  desktop_pipe::link::PipeLink::Options options;
  options.queue_limit = bound;
  // Output is never left out here: the bound itself is what is tried.
  options.behind_limit = std::numeric_limits<std::size_t>::max();
  start(std::move(options));
  std::optional<PipeClient> client(attached());
  const std::string session = new_session(*client);
  auto first = client->call("attach_session",
                            {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", true}});
  ASSERT_TRUE(first && first->ok) << (first && first->err ? *first->err : "no reply");
  const std::string stream = first->ok->get()["streamId"].get<std::string>();
  // Output from here on is checked for gaps: the replay covers what came
  // before its end, and output pushed before the answer may reach past it.
  const auto flood_from = first->ok->get()["endOffset"].get<std::uint64_t>();
  auto& expected = client->next_offset[session];
  expected = std::max(expected, flood_from);
  const std::size_t before = resident_bytes();
  client->tell("write_session", {{"sessionId", session},
                                 {"data", "yes | head -c " + std::to_string(3 * bound) +
                                              "; echo flood-$((6*7))-ended\r"}});
  ASSERT_TRUE(core_test::eventually([&] { return !link->connected(); }, 120s));
  EXPECT_LT(resident_bytes(), before + 200u * 1024 * 1024);
  // What was on its way when the host let go is read, in order.
  while (client->pump(5s)) {
  }
  EXPECT_TRUE(client->ended());
  EXPECT_TRUE(client->gaps.empty()) << client->gaps.front();
  EXPECT_EQ(client->output[session].find("flood-42-ended"), std::string::npos)
      << "the whole flood arrived: the bound was never passed";
  const std::uint64_t held = client->next_offset[session];
  client.reset();
  ASSERT_TRUE(shows(*core, session, "flood-42-ended", 120s));

  PipeClient again = attached();
  auto replay = attach_from(again, session, held, stream);
  ASSERT_TRUE(replay && replay->ok) << (replay && replay->err ? *replay->err : "no reply");
  const auto& snapshot = replay->ok->get();
  const auto end = snapshot["endOffset"].get<std::uint64_t>();
  EXPECT_GE(end, flood_from + 3 * bound);
  std::uint64_t size = 0;
  for (const auto& segment : snapshot["segments"])
    size += segment["data"].get<std::string>().size();
  // From the offset held when the host still keeps it, else all it keeps.
  if (snapshot.contains("startOffset")) {
    EXPECT_EQ(snapshot["startOffset"].get<std::uint64_t>(), held);
  }
  EXPECT_LE(size, end);
  // Output pushed after the answer starts at or after the replay's end,
  // and the output the window got covers everything from that end on.
  const std::size_t answered = again.offsets[session].size();
  again.tell("write_session", {{"sessionId", session}, {"data", "echo after-$((6*7))\r"}});
  ASSERT_TRUE(again.wait_output(session, "after-42"));
  ASSERT_GT(again.offsets[session].size(), answered);
  EXPECT_GE(again.offsets[session][answered], end);
  EXPECT_LE(again.offsets[session].front(), end);
  EXPECT_TRUE(again.gaps.empty()) << again.gaps.front() << " (answer ended at " << end << ")";
}

// `yes` floods a session while its window reads nothing. The host queues
// up to its behind limit and leaves the rest out; once the window has read
// that backlog it gets an empty data frame at the offset the output reached,
// so it knows what it missed even though the session has since gone quiet.
// Attaching again from the offset it holds gives it the rest, and live
// output follows from exactly the answer's end.
TEST_F(PipeTest, AClientBehindAFloodIsToldWhereTheOutputWentAndCatchesUpByAttaching) {
  constexpr std::size_t flood = 24 * 1024 * 1024;
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  auto first = client.call("attach_session", attach_whole(session));
  ASSERT_TRUE(first && first->ok) << (first && first->err ? *first->err : "no reply");
  const std::string stream = first->ok->get()["streamId"].get<std::string>();
  auto& expected = client.next_offset[session];
  expected = std::max(expected, first->ok->get()["endOffset"].get<std::uint64_t>());
  client.tell("write_session", {{"sessionId", session},
                                {"data", "yes | head -c " + std::to_string(flood) +
                                             "; echo flood-$((6*7))-ended\r"}});
  // The host gets through the flood while the window reads nothing.
  ASSERT_TRUE(shows(*core, session, "flood-42-ended", 180s));
  while (client.pump(5s)) {
  }
  ASSERT_FALSE(client.ended());
  ASSERT_FALSE(client.gaps.empty()) << "the window was sent the whole flood";
  EXPECT_LT(client.output[session].size(), flood / 3)
      << "the host queued more than it should for a window behind";
  // "<session> at <offset> expected <held>": attach again from what it holds.
  const std::string& gap = client.gaps.front();
  const std::uint64_t held = std::stoull(gap.substr(gap.rfind(' ') + 1));
  const std::uint64_t reached = client.next_offset[session];
  auto replay = attach_from(client, session, held, stream);
  ASSERT_TRUE(replay && replay->ok) << (replay && replay->err ? *replay->err : "no reply");
  const auto end = replay->ok->get()["endOffset"].get<std::uint64_t>();
  // The last frame told where the output went, though the session has been
  // quiet since: the window's offset is the session's.
  EXPECT_EQ(reached, end);
  std::string shown;
  for (const auto& segment : replay->ok->get()["segments"])
    shown += segment["data"].get<std::string>();
  EXPECT_NE(shown.find("flood-42-ended"), std::string::npos);
  client.gaps.clear();
  client.next_offset[session] = end;
  client.tell("write_session", {{"sessionId", session}, {"data", "echo after-$((6*7))\r"}});
  ASSERT_TRUE(client.wait_output(session, "after-42", 60s));
  EXPECT_TRUE(client.gaps.empty()) << client.gaps.front() << " (answer ended at " << end << ")";
}

// A replay larger than the behind limit, still being written, is not output
// the page is behind on: what the session prints after it continues the
// replay and reaches the page, rather than being left out for a second
// attach to fetch.
TEST_F(PipeTest, OutputAfterALargeReplayIsNotLeftOut) {
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  auto first = client.call("attach_session", attach_whole(session));
  ASSERT_TRUE(first && first->ok) << (first && first->err ? *first->err : "no reply");
  const std::string stream = first->ok->get()["streamId"].get<std::string>();
  // History well past the limit, read as it comes (a slow reader may be left
  // some of it out: the replay below stands in for all of it).
  client.tell("write_session", {{"sessionId", session},
                                {"data",
                                 "yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 3000000;"
                                 " echo filled-$((6*7))\r"}});
  ASSERT_TRUE(shows(*core, session, "filled-42", 120s));
  while (client.pump(1s)) {
  }
  // Ask for the whole history again and read nothing while the session
  // prints: the answer waits in the host's queue, unwritten.
  const std::uint64_t id = 1'000'000;
  ASSERT_TRUE(client.send(
      desktop_pipe::client_msg::Call{id, "attach_session", "terminal-a", attach_whole(session)}));
  client.tell("write_session", {{"sessionId", session}, {"data", "echo after-$((6*7))\r"}});
  ASSERT_TRUE(shows(*core, session, "after-42", 60s));
  auto replay = client.reply(id);
  ASSERT_TRUE(replay && replay->ok) << (replay && replay->err ? *replay->err : "no reply");
  EXPECT_EQ(replay->ok->get()["streamId"].get<std::string>(), stream);
  std::size_t replayed = 0;
  for (const auto& segment : replay->ok->get()["segments"])
    replayed += segment["data"].get<std::string>().size();
  ASSERT_GT(replayed, desktop_pipe::behind_bytes_limit);
  client.gaps.clear();
  client.next_offset[session] = replay->ok->get()["endOffset"].get<std::uint64_t>();
  EXPECT_TRUE(client.wait_output(session, "after-42", 30s));
  EXPECT_TRUE(client.gaps.empty()) << client.gaps.front();
}

}  // namespace
}  // namespace pipe_test
