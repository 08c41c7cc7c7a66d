// The host's link to a keeper, against a stand-in keeper on the real socket.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "host/pty_client/fake_keeper.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/shells/temp_dir.hpp"
#include "shared/debug/log.hpp"
#include "shared/host_files/host_files.hpp"

namespace {

namespace proto = keeper_protocol;
using namespace std::chrono_literals;
using pty_client::PtyClient;
using test_keeper::FakeKeeper;

// Linux lists a process's threads as numbered folders under /proc/self/task, the calling thread
// among them. Names that begin with a dot ("." and "..") are not threads. The result is 0 if the
// folder cannot be opened, and it is a snapshot, so tests compare it with an earlier count and
// poll through `eventually`.
int thread_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// Polls on the calling thread, about 5 ms apart. The predicate is tried before the clock is looked
// at, so it runs at least once even with a limit of zero, and it may run many times, so it must
// bear being repeated. A predicate that blocks can overrun the limit.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The search resumes one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Tests in this fixture change the process's environment, so two of them must not run at once in
// one process. SetUp has to run before a FakeKeeper is made, because its constructor binds the
// endpoint at once; making the keeper in the test's body keeps that order.
class Link : public ::testing::Test {
 protected:
  // The keeper's endpoint and the sync log live in this test's own folder.
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("TMPDIR", runtime_.path().c_str(), 1);
  }
  // The variables are removed, not put back to what they were before the test.
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }

  // The fake must be accepting before the host connects: `try_connect` waits on this thread for an
  // answer that the fake's own thread writes. The keeper's end is not collected here, so a test
  // that needs it calls `keeper.connection()` once for this answer. A failed connect is recorded
  // as a test failure and gives null, which callers check before going on.
  std::shared_ptr<PtyClient> connect(FakeKeeper& keeper, std::vector<proto::Frame> first) {
    keeper.answer_next(std::move(first));
    auto result = PtyClient::try_connect();
    if (auto* error = std::get_if<keeper_pipe::ConnectError>(&result)) {
      ADD_FAILURE() << error->text();
      return nullptr;
    }
    return std::get<std::shared_ptr<PtyClient>>(result);
  }

  // Read afresh at each call, so it shows what was logged up to that moment.
  std::string sync_log() { return test_pty::read_file(debug::sync_log_path()); }

  // As a fixture member it exists before SetUp points the environment at it and is removed after
  // TearDown.
  test_pty::TempDir runtime_;
};

// No FakeKeeper is made, so nothing listens at the endpoint in the private folder.
TEST_F(Link, NoKeeperIsNotRunning) {
  auto result = PtyClient::try_connect();
  ASSERT_TRUE(std::holds_alternative<keeper_pipe::ConnectError>(result));
  EXPECT_EQ(std::get<keeper_pipe::ConnectError>(result).kind(),
            keeper_pipe::ConnectError::Kind::not_running);
  EXPECT_EQ(std::get<keeper_pipe::ConnectError>(result).text(), "no terminal keeper is running");
}

TEST_F(Link, BusyKeeperLeavesNoThread) {
  FakeKeeper keeper;
  ASSERT_TRUE(keeper.bound());
  // Counted before `answer_next` starts the fake's thread, which is why the check below allows one
  // more.
  const int threads = thread_count();
  keeper.answer_next({proto::Control(proto::control::Busy{})});
  auto result = PtyClient::try_connect();
  ASSERT_TRUE(std::holds_alternative<keeper_pipe::ConnectError>(result));
  EXPECT_EQ(std::get<keeper_pipe::ConnectError>(result).text(),
            "the terminal keeper already has an app");
  // Waits until the fake's thread has handed its connection over, then drops the connection at
  // once, which closes the keeper's end.
  keeper.connection();
  EXPECT_TRUE(
      eventually([&] { return thread_count() <= threads + 1; }));  // the fake's own thread at most
}

// A keeper that cannot welcome the host says why, and the host reports it
// instead of waiting for a welcome that never comes.
TEST_F(Link, AKeeperThatRefusesSaysWhy) {
  FakeKeeper keeper;
  const std::string why = "the terminal keeper holds 2000 session(s) whose welcome is too large";
  // The refusal travels as a Spawned answer with request 0, no pid and an error text, sent where
  // the welcome would have been. The host must pass that text on unchanged.
  keeper.answer_next({proto::Control(proto::control::Spawned{0, std::nullopt, why})});
  auto result = PtyClient::try_connect();
  ASSERT_TRUE(std::holds_alternative<keeper_pipe::ConnectError>(result));
  EXPECT_EQ(std::get<keeper_pipe::ConnectError>(result).text(), why);
  keeper.connection();
}

// A keeper serving another application is not replaced: no copy, no launch.
TEST_F(Link, ConnectOrLaunchStopsAtABusyKeeper) {
  FakeKeeper keeper;
  keeper.answer_next({proto::Control(proto::control::Busy{})});
  // Set if the link asks where to launch from. It has to stay false: the busy answer must end the
  // attempt before that question.
  bool asked = false;
  auto result = PtyClient::connect_or_launch(false, [&] {
    asked = true;
    return base::Result<PtyClient::LaunchFrom>(base::fail("no launch expected"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the terminal keeper already has an app");
  EXPECT_FALSE(asked);
  keeper.connection();
}

TEST_F(Link, OldKeeperIsRefusedAndDisconnected) {
  FakeKeeper keeper;
  // A sanitizer may start a thread of its own with the process's second one.
  std::thread([] {}).join();
  // The baseline comes after the throwaway thread has ended and before the fake's thread starts,
  // so the later check for no more than this number needs both the link's thread and the fake's to
  // be finished.
  const int threads = thread_count();
  // Protocol 0 is just below 1, the oldest that the error text names as accepted.
  keeper.answer_next({FakeKeeper::welcome(0)});
  auto result = PtyClient::try_connect();
  ASSERT_TRUE(std::holds_alternative<keeper_pipe::ConnectError>(result));
  EXPECT_EQ(std::get<keeper_pipe::ConnectError>(result).text(),
            "the running terminal keeper speaks protocol 0, older than 1");
  // Held in a variable so that the keeper's end stays open: the close seen next can then come only
  // from the host.
  auto connection = keeper.connection();
  EXPECT_TRUE(connection.wait_closed());
  // Its link thread ends without a word: no keeper was lost.
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads; }));
  EXPECT_EQ(count_of(sync_log(), "lost the terminal keeper"), 0u);
}

// The keeper restarts a headless host as a headless host: the hello's
// relaunch arguments follow the role the process runs in, not its own
// arguments. Each case runs in a fresh process, since a role is set once.
TEST(Hello, RelaunchFollowsTheProcessRole) {
  // In this style the child process starts the test binary anew and runs this test up to the
  // statement under check, so the parent's own role is never set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child and must end it: the comparison is reported as exit code 0 for equal and 1
  // for different, and a plain return would fail EXPECT_EXIT.
  auto relaunch_is = [](std::optional<debug::RunMode> mode, std::vector<std::string> expected) {
    if (mode) debug::set_run_mode(*mode);
    std::exit(keeper_pipe::app_hello(proto::Role::app).relaunch == expected ? 0 : 1);
  };
  EXPECT_EXIT(relaunch_is(debug::RunMode::headless, {"--headless"}), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(relaunch_is(debug::RunMode::desktop, {}), ::testing::ExitedWithCode(0), "");
  // A process whose role was not set gets no relaunch arguments, the same as a desktop one.
  EXPECT_EXIT(relaunch_is(std::nullopt, {}), ::testing::ExitedWithCode(0), "");
}

TEST_F(Link, HelloAndFramesBeforeTheWelcome) {
  FakeKeeper keeper;
  // The fields are id, pid, columns, rows and meta, so this session is 100 columns by 30 rows.
  proto::SessionInfo info{"s1", 77, 100, 30, "{\"m\":1}", std::nullopt};
  // The exit and the data name a session "x" that the host does not know. Arriving ahead of the
  // welcome, they must be passed over without failing the connect or adding a session.
  auto client = connect(keeper, {proto::Control(proto::control::Exited{"x", 3}),
                                 proto::Data{"x", "noise"}, FakeKeeper::welcome(5, {info})});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  EXPECT_EQ(connection.hello().protocol, proto::protocol_version);
  EXPECT_EQ(connection.hello().role, proto::Role::app);
  EXPECT_EQ(connection.hello().pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(connection.hello().exe.empty());
  // The pid is the one the fake writes into its welcome, not that of a real process.
  EXPECT_EQ(client->keeper_pid(), 4242u);
  ASSERT_EQ(client->link().sessions.size(), 1u);
  EXPECT_EQ(client->link().sessions[0], info);
  EXPECT_TRUE(client->alive());
  EXPECT_NE(sync_log().find("connected to host pid=4242 with 1 session(s)"), std::string::npos);
}

TEST_F(Link, AdoptTakesTheReplayWithItsGridsThenLiveOutput) {
  FakeKeeper keeper;
  proto::SessionInfo info{"s1", 77, 100, 30, "meta-1", std::nullopt};
  auto client = connect(keeper, {FakeKeeper::welcome(5, {info})});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  // `adopt` blocks until the replay arrives, so the keeper's part needs a thread of its own. An
  // ASSERT in this lambda leaves just the lambda; the checks after the join then catch the failed
  // adopt.
  std::thread keeper_side([&] {
    auto attach = connection.next_control<proto::control::Attach>();
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->id, "s1");
    // A grids message for a session without a pending replay is dropped.
    connection.send(proto::Control(proto::control::Grids{"other", {{0, 1, 1}}}));
    // The grids come before the replay bytes they belong to. The first Data frame after them is
    // taken as the replay, and the second, "live", already goes to the reader.
    connection.send(proto::Control(proto::control::Grids{"s1", {{0, 80, 24}, {5, 100, 30}}}));
    connection.send(proto::Data{"s1", "kept output"});
    connection.send(proto::Data{"s1", "live"});
    connection.send(proto::Control(proto::control::Resized{"s1", 120, 40}));
    connection.send(proto::Data{"s1", "after"});
    connection.send(proto::Control(proto::control::Exited{"s1", 9}));
  });
  auto adopted = client->adopt(info);
  // Joined before the first ASSERT: leaving the test with a running std::thread object would end
  // the process. The other tests with a keeper thread keep the same order.
  keeper_side.join();
  ASSERT_TRUE(adopted) << adopted.error();
  auto& [pty, replay] = *adopted;
  EXPECT_EQ(replay.bytes, "kept output");
  EXPECT_EQ(replay.grids, (grid_epochs::List{{0, 80, 24}, {5, 100, 30}}));
  EXPECT_EQ(pty.pid, 77u);
  // PtySize puts rows first while SessionInfo puts columns first, so 100, 30 becomes {30, 100}.
  EXPECT_EQ(pty.master.get_size(), (pty_client::PtySize{30, 100, 0, 0}));
  ASSERT_TRUE(pty.resize_hook);
  std::vector<std::pair<int, int>> sizes;
  std::string seen;
  // `read` calls the hook when it reaches the size report, so the bar lands in `seen` between the
  // bytes read before and after it. Set before the first read, or the report could pass without a
  // hook.
  pty.resize_hook->set([&](std::uint16_t cols, std::uint16_t rows) {
    sizes.emplace_back(cols, rows);
    seen += "|";
  });
  auto reader = pty.master.try_clone_reader();
  ASSERT_TRUE(reader);
  EXPECT_EQ(pty.master.try_clone_reader().error(), "a hosted session has one reader");
  // Smaller than "live", so that block takes at least two reads and its remainder must come out
  // before the size report is acted on.
  char buffer[3];
  // The target is 10 characters: 4 of "live", the hook's bar and 5 of "after". Stopping there
  // leaves the exit for the checks below.
  while (seen.size() < std::string("live|after").size()) {
    const std::size_t got = reader->read(buffer, sizeof buffer);
    ASSERT_GT(got, 0u);
    seen.append(buffer, got);
  }
  EXPECT_EQ(seen, "live|after") << "the size report sits between the output before and after it";
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{120, 40}}));
  pty_client::RecvStatus status;
  EXPECT_EQ(pty.exit.recv_until(std::chrono::steady_clock::now() + 5s, status), 9u);
  EXPECT_EQ(reader->read(buffer, sizeof buffer), 0u) << "the exit ends the output, behind it";
  EXPECT_EQ(reader->exit_code(), 9u);
  // The exit alone does not remove the route; the session's handles are still held here.
  EXPECT_EQ(client->route_count(), 1u);
}

// The host marks its own client handed off before it leaves: from then on
// nothing of its sessions is killed or closed, and its disconnect ends the
// link after what was queued.
TEST_F(Link, AClientMarkedHandedOffLeavesItsSessions) {
  FakeKeeper keeper;
  proto::SessionInfo info{"s1", 5, 80, 24, "", std::nullopt};
  auto client = connect(keeper, {FakeKeeper::welcome(5, {info})});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  std::thread replay([&] {
    ASSERT_TRUE(connection.next_control<proto::control::Attach>());
    // An empty block is still a replay: `adopt` waits for the frame, not for bytes in it.
    connection.send(proto::Data{"s1", ""});
  });
  auto adopted = client->adopt(info);
  replay.join();
  ASSERT_TRUE(adopted);
  // Must come before the kill and the drop below, which would otherwise send frames for the
  // session.
  client->mark_handed_off();
  EXPECT_TRUE(client->handing_off());
  // The kill reports success although it sends nothing, so callers need no special case during a
  // hand-off.
  ASSERT_TRUE(adopted->first.killer.kill());
  { auto dropped = std::move(adopted); }
  // Queued before `disconnect`, which lets waiting frames out before it ends the link.
  client->send(proto::Control(proto::control::HandoffReady{}));
  client->disconnect();
  // The queued frame goes out, and no kill or close before it.
  auto frame = connection.next(5s);
  ASSERT_TRUE(frame);
  auto* control = std::get_if<proto::Control>(&*frame);
  ASSERT_TRUE(control);
  // Attach was already taken from the connection by the replay thread, so this is the first frame
  // since then. A kill or close queued earlier would have shown up in its place.
  EXPECT_TRUE(std::holds_alternative<proto::control::HandoffReady>(*control));
  ASSERT_TRUE(eventually([&] { return !client->alive(); }));
  EXPECT_EQ(count_of(sync_log(), "lost the terminal keeper"), 0u);
}

TEST_F(Link, AdoptingAGoneSessionGetsOnlyItsExit) {
  FakeKeeper keeper;
  proto::SessionInfo info{"gone", std::nullopt, 80, 24, "", std::nullopt};
  auto client = connect(keeper, {FakeKeeper::welcome(3, {info})});
  ASSERT_TRUE(client);
  client->set_answer_deadline(300ms);
  auto connection = keeper.connection();
  std::thread keeper_side([&] {
    ASSERT_TRUE(connection.next_control<proto::control::Attach>());
    // An exit does not stand in for the replay: without a Data frame the adopt fails, even though
    // the keeper did answer about the session.
    connection.send(proto::Control(proto::control::Exited{"gone", 1}));
  });
  auto adopted = client->adopt(info);
  keeper_side.join();
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error(), "the terminal keeper did not replay gone");
  // The failed adopt closed its session again.
  auto close = connection.next_control<proto::control::Close>();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->id, "gone");
  // A failed adopt leaves no route behind, unlike a session that was adopted and then ended.
  EXPECT_EQ(client->route_count(), 0u);
}

TEST_F(Link, SpawnSendsTheCommandAndTakesTheAnswer) {
  FakeKeeper keeper;
  // Protocol 3 is new enough to be accepted but too old for size reports, hence the missing resize
  // hook below.
  auto client = connect(keeper, {FakeKeeper::welcome(3)});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  shells::Command command;
  // The byte 0xff is not valid UTF-8. In an argument it is replaced by U+FFFD, the bytes ef bf bd,
  // and the argument is kept.
  command.argv = {"/bin/sh", "-l", "bad\xff"};
  command.cwd = "/tmp";
  // Three rules show in what the keeper receives: names come out sorted, the later of two values
  // for B wins, and BAD is left out because its value is not valid UTF-8. What remains is A=1 and
  // B=3.
  command.env = {{"B", "2"}, {"A", "1"}, {"BAD", "\xfe"}, {"B", "3"}};
  std::thread keeper_side([&] {
    auto spawn = connection.next_control<proto::control::Spawn>();
    ASSERT_TRUE(spawn);
    EXPECT_EQ(spawn->id, "s1");
    EXPECT_EQ(spawn->argv, (std::vector<std::string>{"/bin/sh", "-l", "bad\xef\xbf\xbd"}));
    EXPECT_EQ(spawn->cwd, "/tmp");
    EXPECT_EQ(spawn->env, (proto::Environment{{"A", "1"}, {"B", "3"}}));
    EXPECT_EQ(spawn->cols, 90);
    EXPECT_EQ(spawn->rows, 20);
    EXPECT_EQ(spawn->meta, "m");
    // The answer repeats the request number of the spawn, by which the host matches it to the
    // waiting call.
    connection.send(proto::Control(proto::control::Spawned{spawn->req, 555, std::nullopt}));
  });
  // Rows come first here, so {20, 90} reaches the keeper as 90 columns and 20 rows.
  auto pty = client->spawn("s1", command, {20, 90, 0, 0}, "m");
  keeper_side.join();
  ASSERT_TRUE(pty) << pty.error();
  EXPECT_EQ(pty->pid, 555u);
  EXPECT_FALSE(pty->resize_hook) << "a keeper of protocol 3 reports no sizes";

  // Input, size, kill and meta become frames; a repeated meta text is sent once.
  auto writer = pty->master.take_writer();
  ASSERT_TRUE(writer.write("echo hi\n"));
  ASSERT_TRUE(pty->master.take_writer().write("!"));
  ASSERT_TRUE(pty->master.resize({40, 132, 0, 0}));
  EXPECT_EQ(pty->master.get_size(), (pty_client::PtySize{40, 132, 0, 0}));
  // "m" was already sent with the spawn, so this call sends nothing. The first "m2" is sent and
  // the second is not.
  client->set_meta("s1", "m");
  client->set_meta("s1", "m2");
  client->set_meta("s1", "m2");
  // A cloned killer acts on the same session as the one it came from.
  ASSERT_TRUE(pty->killer.clone_killer().kill());
  EXPECT_EQ(pty->killer.debug_text(), "HostedKiller { id: s1 }");
  std::vector<std::string> seen;
  // Five frames are due: two inputs, one resize, one meta and one kill. A repeated meta would take
  // a place and push the kill out of the list, so the comparison below would fail.
  while (seen.size() < 5) {
    auto frame = connection.next();
    ASSERT_TRUE(frame);
    if (auto* data = std::get_if<proto::Data>(&*frame)) {
      seen.push_back("data " + data->id + " " + data->bytes);
    } else if (auto* control = std::get_if<proto::Control>(&*frame)) {
      if (auto* resize = std::get_if<proto::control::Resize>(control)) {
        seen.push_back("resize " + std::to_string(resize->cols) + "x" +
                       std::to_string(resize->rows));
      } else if (auto* meta = std::get_if<proto::control::SetMeta>(control)) {
        seen.push_back("meta " + meta->meta);
      } else if (auto* kill = std::get_if<proto::control::Kill>(control)) {
        seen.push_back("kill " + kill->id);
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"data s1 echo hi\n", "data s1 !", "resize 132x40",
                                            "meta m2", "kill s1"}));
}

// One write larger than the largest frame the protocol allows (a huge paste)
// reaches the keeper whole, in order, in frames it accepts.
TEST_F(Link, InputLargerThanAFrameArrivesWhole) {
  FakeKeeper keeper;
  auto client = connect(keeper, {FakeKeeper::welcome()});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  std::thread keeper_side([&] {
    auto spawn = connection.next_control<proto::control::Spawn>();
    ASSERT_TRUE(spawn);
    connection.send(proto::Control(proto::control::Spawned{spawn->req, 1, std::nullopt}));
  });
  shells::Command command;
  command.argv = {"/bin/sh"};
  auto pty = client->spawn("s1", command, {}, "");
  keeper_side.join();
  ASSERT_TRUE(pty) << pty.error();

  // One byte more than a frame may hold, so the input cannot travel in a single Data frame.
  std::string paste(proto::max_frame_length + 1, 'x');
  // Puts a letter at every 4099th byte, chosen by its position: 'a' at 0, 'r' at 4099 (4099 % 26
  // is 17), 'i' at 8198. A lost or misplaced piece then changes the text, which a run of equal
  // bytes would hide.
  for (std::size_t i = 0; i < paste.size(); i += 4099) paste[i] = static_cast<char>('a' + i % 26);
  base::Result<std::size_t> written = std::size_t{0};
  // Nothing reads the keeper's end until this call returns, so `write` has to queue the input. One
  // that waited for the keeper to take the bytes would hang here.
  EXPECT_NO_THROW(written = pty->master.take_writer().write(paste));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, paste.size());
  std::string received;
  while (received.size() < paste.size()) {
    // 64 MiB under a sanitizer beside other heavy tests: a frame can take
    // far longer than the fixture's usual wait.
    auto frame = connection.next(60s);
    ASSERT_TRUE(frame) << "received " << received.size() << " of " << paste.size();
    if (auto* data = std::get_if<proto::Data>(&*frame)) {
      EXPECT_EQ(data->id, "s1");
      received += data->bytes;
    }
  }
  // Compared inside EXPECT_TRUE, so a mismatch prints the message and not two strings of this
  // size.
  EXPECT_TRUE(received == paste) << "the input arrives unchanged and in order";
  EXPECT_TRUE(client->alive());
}

TEST_F(Link, SpawnFailures) {
  FakeKeeper keeper;
  auto client = connect(keeper, {FakeKeeper::welcome()});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  shells::Command command;
  command.argv = {"/nonexistent"};

  std::thread refuse([&] {
    auto spawn = connection.next_control<proto::control::Spawn>();
    ASSERT_TRUE(spawn);
    // No pid and an error text mean that the spawn was refused; the text becomes the caller's
    // error as it stands.
    connection.send(proto::Control(
        proto::control::Spawned{spawn->req, std::nullopt, "No such file or directory"}));
  });
  auto refused = client->spawn("a", command, {}, "");
  refuse.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory");
  // The host closes the session even though the keeper refused it.
  auto close = connection.next_control<proto::control::Close>();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->id, "a");

  // No answer in time: the spawn fails and closes its session; a late answer is ignored.
  // (A short deadline only here: the answer above may be slow on a loaded machine.)
  client->set_answer_deadline(300ms);
  auto silent = client->spawn("b", command, {}, "");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "the terminal keeper did not answer");
  // The unanswered spawn is still waiting in the connection. It must be read before the close,
  // since `next_control` discards other messages on its way, and its request number is needed for
  // the late answer.
  auto spawn = connection.next_control<proto::control::Spawn>();
  ASSERT_TRUE(spawn);
  close = connection.next_control<proto::control::Close>();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->id, "b");
  connection.send(proto::Control(proto::control::Spawned{spawn->req, 1, std::nullopt}));
  EXPECT_EQ(client->route_count(), 0u);
  EXPECT_TRUE(client->alive());
}

// The keeper goes away: readers end, exit waiters close, a waiting spawn fails,
// writes fail, and the loss is logged once.
TEST_F(Link, LosingTheKeeper) {
  FakeKeeper keeper;
  auto client = connect(keeper, {FakeKeeper::welcome()});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  std::thread answer([&] {
    auto spawn = connection.next_control<proto::control::Spawn>();
    ASSERT_TRUE(spawn);
    connection.send(proto::Control(proto::control::Spawned{spawn->req, 1, std::nullopt}));
  });
  shells::Command command;
  command.argv = {"/bin/sh"};
  auto pty = client->spawn("s1", command, {}, "");
  answer.join();
  ASSERT_TRUE(pty);
  auto reader = pty->master.try_clone_reader();
  ASSERT_TRUE(reader);

  // Filled in by the other thread and read after the join, so it needs no lock.
  std::optional<base::Result<pty_client::HostedPty>> waiting;
  std::thread spawner([&] { waiting.emplace(client->spawn("s2", command, {}, "")); });
  // Once the request is on the wire, the second spawn is known to be under way. Closing earlier
  // could let it start after the loss and test a different path.
  ASSERT_TRUE(connection.next_control<proto::control::Spawn>());
  connection.close();
  spawner.join();
  ASSERT_FALSE(*waiting);
  EXPECT_EQ(waiting->error(), "the terminal keeper is gone");

  char buffer[16];
  EXPECT_EQ(reader->read(buffer, sizeof buffer), 0u);
  pty_client::RecvStatus status;
  EXPECT_FALSE(pty->exit.recv_until(std::chrono::steady_clock::now() + 1s, status));
  // Closed, not timed out: the waiter learns of the loss instead of sitting out its deadline.
  EXPECT_EQ(status, pty_client::RecvStatus::closed);
  EXPECT_FALSE(client->alive());
  auto write = pty->master.take_writer().write("x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "the terminal keeper is gone");
  auto again = client->spawn("s3", command, {}, "");
  EXPECT_EQ(again.error(), "the terminal keeper is gone");
  client->send(proto::Control(proto::control::Kill{"s1"}));  // silently dropped
  // The waiting spawn, the failed write, the refused spawn and the dropped frame all met the loss,
  // yet it is logged a single time.
  EXPECT_EQ(count_of(sync_log(), "lost the terminal keeper"), 1u);
}

TEST_F(Link, HandOffKeepsSessionsInTheKeeper) {
  FakeKeeper keeper;
  proto::SessionInfo info{"s1", 5, 80, 24, "", std::nullopt};
  auto client = connect(keeper, {FakeKeeper::welcome(5, {info})});
  ASSERT_TRUE(client);
  auto connection = keeper.connection();
  std::thread replay([&] {
    ASSERT_TRUE(connection.next_control<proto::control::Attach>());
    connection.send(proto::Data{"s1", ""});
  });
  auto adopted = client->adopt(info);
  replay.join();
  ASSERT_TRUE(adopted);
  // Atomic because the handler runs on another thread while this one polls.
  std::atomic<bool> handed{false};
  // Both handlers are set before the keeper asks. The second must not replace the first, and it
  // fails the test if it runs.
  client->on_handoff([&] { handed = true; });
  client->on_handoff([] { ADD_FAILURE() << "the first handler stays"; });
  connection.send(proto::Control(proto::control::PrepareHandoff{}));
  ASSERT_TRUE(eventually([&] { return handed.load(); }));
  EXPECT_TRUE(client->handing_off());
  ASSERT_TRUE(adopted->first.killer.kill());
  { auto dropped = std::move(adopted); }
  connection.send(proto::Control(proto::control::Exited{"none", 0}));
  // The kill and the drop came before this wait, so a frame from either would arrive within it.
  EXPECT_FALSE(connection.next(300ms)) << "nothing is sent for the session";
  connection.close();
  ASSERT_TRUE(eventually([&] { return !client->alive(); }));
  // The keeper closing its end after a hand-off is expected and is not logged as a loss.
  EXPECT_EQ(count_of(sync_log(), "lost the terminal keeper"), 0u);
  EXPECT_NE(sync_log().find("the host asked this app to hand off"), std::string::npos);
}

TEST_F(Link, IdleAndOutdated) {
  FakeKeeper keeper;
  const auto& own = host_files::own_host_exe();
  ASSERT_TRUE(own);
  // The added slash makes the text differ from this build's path while it still names the same
  // executable, so the check must compare paths in a normalized form and not as plain strings.
  auto client = connect(keeper, {FakeKeeper::welcome(5, {}, own->string() + "/")});
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->idle_and_outdated()) << "the keeper runs from this build's copy";
  keeper.connection().close();
  // The first link is seen to end before the same fake takes a second connection, as it serves one
  // at a time.
  ASSERT_TRUE(eventually([&] { return !client->alive(); }));

  auto other = connect(keeper, {FakeKeeper::welcome(5, {}, "/elsewhere/quorvane")});
  ASSERT_TRUE(other);
  auto connection = keeper.connection();
  // Both conditions hold here: the welcome lists no sessions and names another executable.
  EXPECT_TRUE(other->idle_and_outdated());
  std::thread answer([&] {
    auto spawn = connection.next_control<proto::control::Spawn>();
    ASSERT_TRUE(spawn);
    connection.send(proto::Control(proto::control::Spawned{spawn->req, 1, std::nullopt}));
  });
  shells::Command command;
  command.argv = {"/bin/sh"};
  auto pty = other->spawn("s1", command, {}, "");
  answer.join();
  ASSERT_TRUE(pty);
  EXPECT_FALSE(other->idle_and_outdated()) << "a session runs through it";
  // Returns the pid from the welcome, which callers use to wait for the keeper's exit. The request
  // itself goes out as a Shutdown frame that tells the keeper to end its sessions too.
  EXPECT_EQ(other->shut_down_keeper(), 4242u);
  auto shutdown = connection.next_control<proto::control::Shutdown>();
  ASSERT_TRUE(shutdown);
  EXPECT_TRUE(shutdown->kill_all);
}

}  // namespace
