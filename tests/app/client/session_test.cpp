// The host client session against a stand-in host on a real socket: the
// handshake, calls and their replies, loss and reconnection, refusals, the
// host's leaving note, starting a missing host, frame bounds and the page's
// backlog holding the pipe back.
#include "app/client/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/client/pipe_peer.hpp"
#include "support/isolated_runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace client {
namespace {

using namespace std::chrono_literals;
using test_support::PipePeer;

// Polls every 5 ms on the calling thread and takes no lock, so a `ready` that reads the harness's
// recorders must lock for itself. The call after the deadline catches a condition that came true
// during the last sleep.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

// One application's session with recorders for everything it does outside.
struct Harness {
  // Order matters from here down: `home` must exist before the two environment guards, whose
  // initializers read its path, and before the prompt's directory callback is used.
  test_support::IsolatedRuntime runtime;
  test_support::TempDir home{"quorvane-home"};
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv data_env{"XDG_DATA_HOME", (home.path() / "data").string()};

  // Guards the four vectors below, which the session's hooks fill while the test thread reads
  // them. The counters and the backlog are atomic and need no lock.
  std::mutex mutex;
  std::vector<std::string> states;
  std::vector<desktop_pipe::HostMsg> messages;
  std::vector<desktop_pipe::DataFrame> data;
  std::vector<std::string> failures;
  std::atomic<int> reloads{0};
  std::atomic<int> quits{0};
  std::atomic<int> relaunches{0};
  std::atomic<int> launches{0};
  std::atomic<std::uint64_t> backlog{0};
  // Looked up at each launch, not copied into the hooks, so a test may replace it after the
  // harness is built, as long as it does so before start(). The default reports success without
  // bringing up any host.
  std::function<base::Result<void>(bool)> launch = [](bool) { return base::Result<void>(); };

  std::shared_ptr<Connection> connection = std::make_shared<Connection>();
  std::shared_ptr<HostPrompt> prompt;
  std::shared_ptr<Startup> startup;
  // Declared last so that it is destroyed first: its hooks hold `this` and use the mutex and
  // recorders above.
  std::unique_ptr<Session> session;

  explicit Harness(std::vector<std::string> args = {"quorvane"}, SessionTimes times = fast()) {
    prompt = std::make_shared<HostPrompt>(
        [this](const nlohmann::json& value) {
          std::lock_guard lock(mutex);
          states.push_back(value["state"].get<std::string>());
        },
        [this] { return std::optional(home.path() / "data" / "com.quorvane.desktop"); });
    startup = std::make_shared<Startup>(args);
    SessionHooks hooks;
    hooks.windows = [] { return std::vector<desktop_pipe::ClientWindow>{}; };
    hooks.find_host_owner = [] { return std::optional<HostOwnerSeen>(); };
    hooks.background_on = [] { return false; };
    hooks.terminals_waiting = [] { return false; };
    hooks.launch_host = [this](bool replace) {
      // The launch runs before the counter goes up. A test that sees `launches` reach 1 can
      // therefore rely on all that its `launch` did, such as creating the peer.
      auto started = launch(replace);
      ++launches;
      return started;
    };
    hooks.open_waiting_window = [] {};
    hooks.handle = [this](desktop_pipe::HostMsg m) {
      // An error wins over a value, and a reply with neither completes the call with JSON null.
      // Reply{2, 7, "boom"} gives the caller "boom"; Reply{1, nullopt, nullopt} gives it null.
      if (auto* reply = std::get_if<desktop_pipe::host_msg::Reply>(&m)) {
        if (reply->err) {
          connection->complete(reply->id, *reply->err);
        } else {
          connection->complete(reply->id, reply->ok ? reply->ok->get() : nlohmann::json());
        }
      }
      // The reason is noted before the message is recorded below, so a test that sees the message
      // knows the connection already has the reason.
      if (auto* leaving = std::get_if<desktop_pipe::host_msg::Leaving>(&m)) {
        connection->note_leaving(leaving->reason);
      }
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
    };
    hooks.data = [this](desktop_pipe::DataFrame d) {
      std::lock_guard lock(mutex);
      data.push_back(std::move(d));
    };
    hooks.reload_all = [this] { ++reloads; };
    hooks.page_backlog = [this] { return backlog.load(); };
    hooks.quit = [this] { ++quits; };
    hooks.fail = [this](std::string message) {
      std::lock_guard lock(mutex);
      failures.push_back(std::move(message));
    };
    hooks.relaunch = [this](bool) { ++relaunches; };
    session = std::make_unique<Session>(connection, prompt, startup, std::move(hooks), times);
  }

  // The rounds must end well inside the limits the tests wait for: 20 s by default, and 30 s where
  // a started host never answers.
  static SessionTimes fast() {
    SessionTimes t;
    t.first_round = 3s;
    t.started_round = 10s;
    t.loss_round = 10s;
    t.handoff_round = 10s;
    t.retry_pause = 20ms;
    t.welcome_wait = 5s;
    return t;
  }

  // Waits until the state shown last is `state`.
  bool shows(const std::string& state) {
    // Looks only at the newest state, so one that comes and goes between two polls is missed. Use
    // seen_states() to check the whole sequence. The lock is let go before each sleep so the
    // prompt can add states meanwhile.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (!states.empty() && states.back() == state) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Returns a copy made under the lock, so the caller can compare it while the session goes on
  // adding states.
  std::vector<std::string> seen_states() {
    std::lock_guard lock(mutex);
    return states;
  }
  std::vector<std::string> seen_failures() {
    std::lock_guard lock(mutex);
    return failures;
  }
  std::size_t data_count() {
    std::lock_guard lock(mutex);
    return data.size();
  }
};

TEST(Session, HandshakeSendsTheHelloAndCallsGetTheirOwnReplies) {
  Harness h({"quorvane", "--focus-session", "s-1"});
  PipePeer peer;
  h.session->start();
  ASSERT_TRUE(peer.accept());
  auto hello = peer.next_of<desktop_pipe::Hello>();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->reason, "launch");
  EXPECT_EQ(hello->identifier, "com.quorvane.desktop");
  EXPECT_EQ(hello->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(hello->focus_session, "s-1");
  ASSERT_TRUE(peer.welcome());
  ASSERT_TRUE(h.shows("connected"));
  // The exact list also shows that a host found at once leads to neither "missing" nor "starting".
  EXPECT_EQ(h.seen_states(), (std::vector<std::string>{"connecting", "connected"}));
  // The welcome has settled the request the hello carried, so it is no longer stored for a later
  // hello to repeat.
  EXPECT_EQ(h.startup->focus_session(), std::nullopt);

  // call() returns a variant; std::get throws, and so fails the test, if it holds anything but a
  // reply slot.
  auto first = std::get<std::shared_ptr<ReplySlot>>(h.connection->call("w", "get_state", {}));
  auto second = std::get<std::shared_ptr<ReplySlot>>(h.connection->call("w", "boot_status", {}));
  auto c1 = peer.next_of<desktop_pipe::client_msg::Call>();
  auto c2 = peer.next_of<desktop_pipe::client_msg::Call>();
  ASSERT_TRUE(c1 && c2);
  // Ids count from 1 in the order of the calls, and the replies below are matched by them alone.
  EXPECT_EQ(c1->id, 1u);
  EXPECT_EQ(c2->id, 2u);
  EXPECT_EQ(c1->op, "get_state");
  EXPECT_EQ(c1->label, "w");
  // Answered out of order; one reply carries both ok and err.
  peer.send(desktop_pipe::host_msg::Reply{2, nlohmann::json(7), std::string("boom")});
  peer.send(desktop_pipe::host_msg::Reply{1, std::nullopt, std::nullopt});
  // Waiting for the second call first shows that its reply does not depend on the first one's. The
  // 7 sent along with the error is ignored.
  EXPECT_EQ(std::get<std::string>(second->wait()), "boom");
  EXPECT_EQ(std::get<nlohmann::json>(first->wait()), nlohmann::json());
}

TEST(Session, ALossFailsOpenCallsAndTheReconnectReloadsEveryWindow) {
  Harness h;
  PipePeer peer;
  h.session->start();
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.next_of<desktop_pipe::Hello>());
  peer.welcome();
  ASSERT_TRUE(eventually([&] { return h.connection->live(); }));
  auto open = std::get<std::shared_ptr<ReplySlot>>(h.connection->call("w", "get_state", {}));
  // Reading the call off the pipe before dropping it makes sure the call was sent and is still
  // unanswered when the loss comes.
  ASSERT_TRUE(peer.next_of<desktop_pipe::client_msg::Call>());
  peer.drop();
  EXPECT_EQ(std::get<std::string>(open->wait()), "The Quorvane host is not running.");
  // The loss by itself reloads nothing; the reload is expected only once a new host has welcomed
  // the session.
  EXPECT_EQ(h.reloads.load(), 0);

  ASSERT_TRUE(peer.accept());
  auto hello = peer.next_of<desktop_pipe::Hello>();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->reason, "reconnect");
  // Empty because the harness's `windows` hook reports no open windows.
  EXPECT_TRUE(hello->reopen.empty());
  peer.welcome();
  ASSERT_TRUE(eventually([&] { return h.reloads.load() == 1; }));
  auto states = h.seen_states();
  // A reconnect goes from "lost" straight to "connected", without a second "connecting".
  EXPECT_EQ(states, (std::vector<std::string>{"connecting", "connected", "lost", "connected"}));
  // Numbers go on from where they stopped.
  auto next = h.connection->call("w", "get_state", {});
  auto call = peer.next_of<desktop_pipe::client_msg::Call>();
  ASSERT_TRUE(call);
  // Id 1 was used up by the call that failed with the loss, so it is not given to a new call.
  EXPECT_EQ(call->id, 2u);
}

TEST(Session, TheHostLeavingForGoodQuitsTheApplication) {
  Harness h;
  PipePeer peer;
  h.session->start();
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.next_of<desktop_pipe::Hello>());
  peer.welcome();
  peer.send(desktop_pipe::host_msg::Leaving{"exit"});
  // The pipe may be dropped only after the note was handled; the recorded message proves that,
  // since the hook notes the reason first.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(h.mutex);
    return !h.messages.empty();
  }));
  peer.drop();
  ASSERT_TRUE(eventually([&] { return h.quits.load() == 1; }));
}

TEST(Session, AFrameOfAnImpossibleSizeEndsTheConnectionLikeABrokenPipe) {
  // One length below and one above what a frame may have: 0, and 64 MiB + 1 = 67108865.
  for (std::uint32_t length : {0u, (64u << 20) + 1}) {
    Harness h;
    PipePeer peer;
    h.session->start();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.next_of<desktop_pipe::Hello>());
    peer.welcome();
    ASSERT_TRUE(eventually([&] { return h.connection->live(); }));
    std::string bad(4, '\0');
    // Writes the length with its lowest byte first: 67108865 is 0x04000001 and goes out as 01 00
    // 00 04.
    for (int i = 0; i < 4; ++i) bad[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    peer.send_raw(bad + "\x01");
    // A second accept() can succeed only if the session gave up the first connection and came
    // back.
    ASSERT_TRUE(peer.accept()) << length;
    auto hello = peer.next_of<desktop_pipe::Hello>();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->reason, "reconnect");
  }
}

TEST(Session, RefusalsMapToTheirDecisions) {
  using Kind = RefusalDecision::Kind;
  namespace r = desktop_pipe::refusal;
  struct Case {
    std::optional<desktop_pipe::Refusal> refusal;
    bool relaunched_for_host;
    Kind kind;
    std::string message;
  };
  // The flag in BuildMismatch chooses between replacing the host and relaunching the application.
  // `relaunched_for_host` turns a second relaunch into a failure, so the two builds cannot restart
  // the application forever. A missing refusal gets the same message as an unknown one.
  const Case cases[] = {
      {r::BuildMismatch{false}, false, Kind::replace_host, ""},
      {r::BuildMismatch{true}, false, Kind::relaunch, ""},
      {r::BuildMismatch{true}, true, Kind::fail,
       "Quorvane's host is a newer build than this app, and restarting the app did not change "
       "that. Update or reinstall Quorvane so the app and its host match."},
      {r::WrongSession{}, false, Kind::fail,
       "Quorvane's host is running in another Windows session."},
      {r::Busy{}, false, Kind::fail, "Another Quorvane window is already connected to its host."},
      {r::WrongInstance{}, false, Kind::fail, "Quorvane's host would not take this window."},
      {r::Unknown{}, false, Kind::fail, "Quorvane's host would not take this window."},
      {std::nullopt, false, Kind::fail, "Quorvane's host would not take this window."},
  };
  for (const Case& c : cases) {
    RefusalDecision d = on_refusal(c.refusal, c.relaunched_for_host);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.message, c.message);
  }
}

TEST(Session, ABusyRefusalFailsWithItsMessage) {
  Harness h;
  PipePeer peer;
  h.session->start();
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.next_of<desktop_pipe::Hello>());
  peer.refuse(desktop_pipe::refusal::Busy{});
  ASSERT_TRUE(eventually([&] { return !h.seen_failures().empty(); }));
  EXPECT_EQ(h.seen_failures().front(), "Another Quorvane window is already connected to its host.");
}

TEST(Session, AFocusRequestStoredBetweenHelloAndWelcomeIsKept) {
  Harness h({"quorvane", "--focus-session", "first"});
  PipePeer peer;
  h.session->start();
  ASSERT_TRUE(peer.accept());
  auto hello = peer.next_of<desktop_pipe::Hello>();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->focus_session, "first");
  // A second launch asks for another session before the host has answered.
  h.startup->set_focus_session("second");
  peer.welcome();
  ASSERT_TRUE(eventually([&] { return h.connection->live(); }));
  // The welcome answers a hello that carried "first". Clearing whatever is stored at that moment
  // would lose "second", which no host has seen yet.
  EXPECT_EQ(h.startup->focus_session(), "second");
}

TEST(Session, AMissingHostIsStartedWithoutAskingWhenTheUserSaidSo) {
  Harness h;
  // Saved before start(), in the same directory that the harness's prompt callback returns.
  ASSERT_TRUE(save_dont_ask(h.home.path() / "data" / "com.quorvane.desktop"));
  std::unique_ptr<PipePeer> peer;
  // Plays the host's start by creating the peer the session then connects to. `replace` is false
  // because there is no host to take the place of.
  h.launch = [&](bool replace) {
    EXPECT_FALSE(replace);
    peer = std::make_unique<PipePeer>();
    return base::Result<void>();
  };
  h.session->start();
  ASSERT_TRUE(eventually([&] { return h.launches.load() == 1; }));
  ASSERT_TRUE(peer->accept());
  ASSERT_TRUE(peer->next_of<desktop_pipe::Hello>());
  peer->welcome();
  ASSERT_TRUE(h.shows("connected"));
  // "starting" follows "connecting" directly: the question's state, "missing", was not shown.
  EXPECT_EQ(h.seen_states(), (std::vector<std::string>{"connecting", "starting", "connected"}));
}

TEST(Session, AMissingHostWaitsForTheUsersAnswer) {
  Harness h;
  h.session->start();
  // The question is asked only once the loop waits for its answer.
  ASSERT_TRUE(h.shows("missing"));
  EXPECT_TRUE(h.prompt->asking());
  EXPECT_EQ(h.launches.load(), 0);
  h.prompt->start_host(false);
  ASSERT_TRUE(eventually([&] { return h.launches.load() == 1; }));
  // The host never opens its pipe: after the round the application gives up.
  ASSERT_TRUE(eventually([&] { return !h.seen_failures().empty(); }, 30s));
  // The default launch reports success, so this message is about a host that never answered, not
  // about a launch that failed.
  EXPECT_EQ(h.seen_failures().front(), "Quorvane's host did not start.");
}

TEST(Session, AStartThatFailsSaysWhy) {
  Harness h;
  ASSERT_TRUE(save_dont_ask(h.home.path() / "data" / "com.quorvane.desktop"));
  // The error's text is expected word for word after the fixed beginning of the message.
  h.launch = [](bool) { return base::Result<void>(base::fail("no such file")); };
  h.session->start();
  ASSERT_TRUE(eventually([&] { return !h.seen_failures().empty(); }));
  EXPECT_EQ(h.seen_failures().front(), "Quorvane could not start its host: no such file");
}

TEST(Session, APageBehindOnItsEventsHoldsThePipeBack) {
  Harness h;
  PipePeer peer;
  h.session->start();
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.next_of<desktop_pipe::Hello>());
  peer.welcome();
  ASSERT_TRUE(eventually([&] { return h.connection->live(); }));
  // Delivered with a backlog of 0, which shows that data flows before it is held back.
  peer.send_data({"w", "s", "first", 0});
  ASSERT_TRUE(eventually([&] { return h.data_count() == 1; }));
  // One past the limit, the smallest backlog that is over it.
  h.backlog.store(page_backlog_limit + 1);
  // The next read waits for the page; give it time to be wrongly taken.
  std::this_thread::sleep_for(50ms);
  peer.send_data({"w", "s", "second", 5});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.data_count(), 1u);
  // The held frame must arrive once the page catches up: it was delayed, not dropped.
  h.backlog.store(0);
  ASSERT_TRUE(eventually([&] { return h.data_count() == 2; }));
  // Locked only after the wait above, since data_count() takes the same mutex, which is not
  // recursive.
  std::lock_guard lock(h.mutex);
  EXPECT_EQ(h.data[1].offset, 5u);
  EXPECT_EQ(h.data[1].text, "second");
}

}  // namespace
}  // namespace client
