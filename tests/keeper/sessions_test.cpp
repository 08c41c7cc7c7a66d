// A real keeper process driven over its socket: real shells in real
// terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keeper/server.hpp"
#include "keeper_harness.hpp"

namespace keeper::testing {
namespace {

using keeper_protocol::Role;

// A pids control group for one process, so a test can run it out of
// threads and processes; unusable (ok() false) where no cgroup v1 pids
// hierarchy can be written to.
class PidsGroup {
 public:
  explicit PidsGroup(pid_t pid) {
    dir_ = "/sys/fs/cgroup/pids/keeper-test-" + std::to_string(::getpid());
    if (::mkdir(dir_.c_str(), 0755) != 0) return;
    ok_ = write("cgroup.procs", std::to_string(pid));
  }
  ~PidsGroup() {
    write("pids.max", "max");
    std::ifstream tasks(dir_ + "/cgroup.procs");
    for (std::string pid; tasks >> pid;) {
      std::ofstream("/sys/fs/cgroup/pids/cgroup.procs") << pid << std::flush;
    }
    ::rmdir(dir_.c_str());
  }
  bool ok() const { return ok_; }
  long current() const {
    std::ifstream in(dir_ + "/pids.current");
    long value = -1;
    in >> value;
    return value;
  }
  void set_max(long max) { EXPECT_TRUE(write("pids.max", std::to_string(max))); }
  // The count once it has stayed the same for a few looks.
  long settled() const {
    long last = current();
    for (int same = 0; same < 3;) {
      std::this_thread::sleep_for(100ms);
      long now = current();
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  }
  // Waits until the group holds `count` threads and processes again.
  bool settles_at(long count) const {
    auto deadline = Clock::now() + 10s;
    while (current() != count) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  bool write(const char* leaf, const std::string& value) {
    std::ofstream out(dir_ + "/" + leaf);
    out << value << std::flush;
    return static_cast<bool>(out);
  }

  std::string dir_;
  bool ok_ = false;
};

class KeeperSessions : public ::testing::Test {
 protected:
  PrivateDirs dirs_;
  KeeperProcess keeper_{dirs_};
};

TEST_F(KeeperSessions, ShellEchoResizeKillClose) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->welcome.protocol, keeper_protocol::protocol_version);
  EXPECT_EQ(app->welcome.host_pid, static_cast<std::uint32_t>(keeper_.pid()));
  EXPECT_EQ(app->welcome.app_pid, std::nullopt);
  EXPECT_TRUE(app->welcome.sessions.empty());
  Client& c = app->client;

  c.send(spawn_message(1, "s1", {"/bin/sh"}, 80, 24));
  auto spawned = c.expect<control::Spawned>();
  ASSERT_TRUE(spawned);
  EXPECT_EQ(spawned->req, 1u);
  ASSERT_TRUE(spawned->pid) << spawned->error.value_or("");

  c.input("s1", "echo hi-$((40+2))\r");
  EXPECT_TRUE(c.wait_output("s1", "hi-42")) << c.output["s1"];

  c.send(control::Resize{"s1", 100, 30});
  auto resized = c.expect<control::Resized>();
  ASSERT_TRUE(resized);
  EXPECT_EQ(*resized, (control::Resized{"s1", 100, 30}));
  c.input("s1", "stty size\r");
  EXPECT_TRUE(c.wait_output("s1", "30 100")) << c.output["s1"];

  // A program in the terminal's foreground gets SIGWINCH with the new size.
  c.send(spawn_message(2, "w",
                       {"/bin/sh", "-c",
                        "trap 'echo winch-$(stty size)' WINCH; echo armed; "
                        "while :; do sleep 0.05; done"}));
  ASSERT_TRUE(c.wait_output("w", "armed"));
  c.send(control::Resize{"w", 90, 20});
  EXPECT_TRUE(c.wait_output("w", "winch-20 90")) << c.output["w"];

  c.send(control::Kill{"s1"});
  auto exited = c.expect<control::Exited>();
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->id, "s1");
  EXPECT_EQ(exited->code, 129u);  // ended by the hang-up

  // An ended session still replays, then reports its end.
  c.send(control::Attach{"s1"});
  auto grids = c.expect<control::Grids>();
  ASSERT_TRUE(grids);
  EXPECT_EQ(grids->grids.front(), (grid_epochs::GridEpoch{0, 80, 24}));
  auto after = c.expect<control::Exited>();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->code, 129u);

  c.send(control::Close{"s1"});
  c.send(control::Attach{"s1"});
  auto unknown = c.expect<control::Exited>();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (control::Exited{"s1", 1}));
}

// The names of the keeper's threads that start with `prefix`.
std::vector<std::string> threads_named(pid_t keeper, std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(keeper) + "/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// How many pseudo-terminal masters the keeper holds open.
int masters_held(pid_t keeper) {
  int held = 0;
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(keeper) + "/fd", ignored)) {
    held += std::filesystem::read_symlink(entry.path(), ignored) == "/dev/ptmx" ? 1 : 0;
  }
  return held;
}

// A program that never reads its terminal, with input queued behind a full
// terminal, is killed: its writer thread, the terminal and the queued input
// go with the session instead of waiting for a reader that is gone.
TEST_F(KeeperSessions, AKilledSessionThatNeverReadLeavesNothingBehind) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  c.send(spawn_message(1, "deafdeaf", {"/bin/sleep", "600"}));
  auto spawned = c.expect<control::Spawned>();
  ASSERT_TRUE(spawned && spawned->pid);
  // Far more lines than the terminal takes in: the writer waits on a full
  // terminal. (A line without its end would be dropped by the terminal, not
  // waited on.)
  std::string lines;
  while (lines.size() < (64u << 10)) lines += std::string(99, 'x') + "\r";
  for (int block = 0; block < 16; ++block) c.input("deafdeaf", lines);
  ASSERT_TRUE(c.wait_output("deafdeaf", std::string(99, 'x') + "\r\n"));  // the echo
  c.send(control::Kill{"deafdeaf"});
  auto exited = c.expect<control::Exited>();
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 129u);
  c.send(control::Close{"deafdeaf"});

  auto deadline = Clock::now() + 10s;
  while ((!threads_named(keeper_.pid(), "writer-").empty() || masters_held(keeper_.pid()) > 0) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(threads_named(keeper_.pid(), "writer-"), std::vector<std::string>{});
  EXPECT_EQ(masters_held(keeper_.pid()), 0);
}

TEST_F(KeeperSessions, SpawnFailuresAndExactEnvironment) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  c.send(spawn_message(7, "bad", {"no-such-program-anywhere"}));
  auto failed = c.expect<control::Spawned>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->req, 7u);
  EXPECT_EQ(failed->pid, std::nullopt);
  EXPECT_EQ(failed->error, "could not find no-such-program-anywhere on the PATH");
  EXPECT_TRUE(dirs_.wait_for_log("spawn failed id=bad: could not find"));

  // Exactly the given environment and folder; no descriptor above 2 but
  // the terminal: not the keeper's lock, listener or another master. (The
  // shell's descriptors are listed with no pipe: while a pipeline starts,
  // the shell itself holds its pipe's ends.)
  auto env = spawn_message(8, "env",
                           {"/bin/sh", "-c",
                            "env | sort | tr '\\n' ' '; echo; "
                            "pwd; ls -m /proc/$$/fd; echo END"});
  env.env = {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}};
  env.cwd = "/usr";
  c.send(spawn_message(9, "other", {"/bin/sh"}));
  ASSERT_TRUE(c.expect<control::Spawned>());
  c.send(env);
  ASSERT_TRUE(c.wait_output("env", "END")) << c.output["env"];
  const std::string& out = c.output["env"];
  EXPECT_NE(out.find("ONLY=this PATH=/usr/bin:/bin PWD=/usr"), std::string::npos) << out;
  EXPECT_EQ(out.find("XDG_RUNTIME_DIR"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n/usr\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n0, 1, 2\r\nEND"), std::string::npos) << out;
  auto exited = c.expect<control::Exited>();
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 0u);
}

// The keeper's descriptors without close-on-exec, each with what it points
// at; how many it holds in all goes to `count`.
std::map<int, std::string> inheritable_descriptors(pid_t keeper, int& count) {
  std::map<int, std::string> found;
  count = 0;
  const std::string proc = "/proc/" + std::to_string(keeper);
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    int fd = std::stoi(entry.path().filename());
    if (fd <= 2) continue;
    std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
    std::string key, flags;
    while (info >> key && key != "flags:") {
    }
    if (!(info >> flags)) continue;  // closed meanwhile
    ++count;
    if (std::stoul(flags, nullptr, 8) & O_CLOEXEC) continue;
    std::error_code ignored;
    found[fd] = std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return found;
}

TEST_F(KeeperSessions, EveryKeeperDescriptorIsCloseOnExec) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  app->client.send(spawn_message(1, "s", {"/bin/sh"}));
  ASSERT_TRUE(app->client.expect<control::Spawned>());
  int checked = 0;
  auto first = inheritable_descriptors(keeper_.pid(), checked);
  EXPECT_GE(checked, 4);  // listener, lock, a connection, a master
  if (first.empty()) return;
  // What the keeper holds stays: a descriptor gone half a second later was
  // a passing one of the runtime's, not one a session could inherit.
  std::this_thread::sleep_for(500ms);
  int again = 0;
  auto second = inheritable_descriptors(keeper_.pid(), again);
  for (const auto& [fd, target] : first) {
    auto still = second.find(fd);
    EXPECT_FALSE(still != second.end() && still->second == target)
        << "descriptor " << fd << " -> " << target;
  }
}

TEST_F(KeeperSessions, OutOfThreadsOnlyTheSpawnFails) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  c.send(spawn_message(1, "kept", {"/bin/sh"}));
  auto kept = c.expect<control::Spawned>();
  ASSERT_TRUE(kept && kept->pid);
  PidsGroup group(keeper_.pid());
  if (!group.ok()) GTEST_SKIP() << "no pids control group to hold the keeper";
  const long baseline = group.settled();  // the spawn thread ends after its answer

  // One more thread or process allowed per attempt: the spawn's thread, its
  // child, then the session's writer, reader and waiter. Each of those
  // failing fails only that spawn, and leaves no thread or zombie behind.
  int failures = 0;
  for (long extra = 0; extra <= 10; ++extra) {
    group.set_max(baseline + extra);
    std::string id = "starved-" + std::to_string(extra);
    c.send(spawn_message(10 + extra, id, {"/bin/sleep", "60"}));
    auto answer = c.expect<control::Spawned>(10s);
    ASSERT_TRUE(answer) << "no answer with " << extra << " to spare";
    if (answer->pid) break;
    ++failures;
    EXPECT_EQ(answer->error.value_or("").rfind("could not start", 0), 0u) << *answer->error;
    EXPECT_TRUE(group.settles_at(baseline)) << group.current() << " after " << *answer->error;
    c.send(control::Attach{id});
    auto gone = c.expect<control::Exited>();
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, (control::Exited{id, 1})) << "a failed spawn leaves no session";
  }
  EXPECT_GE(failures, 5);
  EXPECT_TRUE(keeper_.running());
  c.input("kept", "echo still-$((20+3))\r");
  EXPECT_TRUE(c.wait_output("kept", "still-23")) << c.output["kept"];
}

// A paste typed ahead of a program that is busy comes in frames of a few
// KiB: every byte reaches the program once it reads, in order, unchanged.
TEST_F(KeeperSessions, APasteTypedAheadOfABusyProgramArrivesWhole) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  const auto go = dirs_.root() / "go";
  const auto out = dirs_.root() / "pasted";
  constexpr std::size_t frame = 4096;
  std::string paste;
  for (std::size_t i = 0; paste.size() < 2 * 1024 * 1024; ++i) {
    paste += static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  c.send(spawn_message(1, "busy",
                       {"/bin/sh", "-c",
                        "stty raw -echo; echo ready; while [ ! -e '" + go.string() +
                            "' ]; do sleep 0.05; done; head -c " + std::to_string(paste.size()) +
                            " > '" + out.string() + "'; echo finished"}));
  auto spawned = c.expect<control::Spawned>();
  ASSERT_TRUE(spawned && spawned->pid);
  ASSERT_TRUE(c.wait_output("busy", "ready"));
  for (std::size_t at = 0; at < paste.size(); at += frame) {
    c.input("busy", std::string_view(paste).substr(at, frame));
  }
  // Answered after every frame before it was taken.
  c.send(control::Resize{"busy", 100, 30});
  ASSERT_TRUE(c.expect<control::Resized>());
  std::ofstream(go.string()) << "";
  EXPECT_TRUE(c.wait_output("busy", "finished", 30s)) << "the program still waits for input";
  std::ifstream file(out.string(), std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(got.size(), paste.size());
  EXPECT_TRUE(got == paste) << "the paste arrived altered";
}

TEST_F(KeeperSessions, FirstFrameMustBeHello) {
  for (keeper_protocol::Frame first :
       {keeper_protocol::Frame(keeper_protocol::Control(control::Attach{"x"})),
        keeper_protocol::Frame(keeper_protocol::Data{"x", "ls\r"})}) {
    Client c(connect_keeper());
    c.send_frame(first);
    EXPECT_FALSE(c.next(5s).has_value());
    EXPECT_TRUE(c.ended());
  }
  Client garbage(connect_keeper());
  ASSERT_TRUE(keeper_protocol::write_all(garbage.fd(), std::string("\x05\0\0\0\x01{x:1", 9)));
  EXPECT_FALSE(garbage.next(5s).has_value());
  EXPECT_TRUE(garbage.ended());
}

TEST_F(KeeperSessions, AnAnswerPastTheFrameLimitIsNotSent) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  // The largest attach that fits a frame; its answer echoes the id in a
  // longer message, which no reader would take.
  std::string id(keeper_protocol::max_frame_length - 23, 'i');
  std::string attach = keeper_protocol::encode_control(control::Attach{id});
  ASSERT_TRUE(keeper_protocol::within_limit(attach));
  ASSERT_FALSE(
      keeper_protocol::within_limit(keeper_protocol::encode_control(control::Exited{id, 1})));
  ASSERT_TRUE(keeper_protocol::write_all(c.fd(), attach));
  // A 16 MiB frame read and answered under a sanitizer on a loaded machine
  // takes well over the usual wait.
  EXPECT_TRUE(dirs_.wait_for_log("is over the frame limit; not sent", 120s));
  c.send(control::Attach{"nope"});
  auto exited = c.expect<control::Exited>(60s);
  ASSERT_TRUE(exited) << "the connection goes on";
  EXPECT_EQ(*exited, (control::Exited{"nope", 1}));
}

// Every session's metadata goes to each application in one welcome, so one
// session keeps at most 64 KiB of it.
TEST_F(KeeperSessions, MetadataIsBoundedPerSession) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client& c = app->client;
  const std::string over_limit =
      "the session's metadata of 65537 bytes is over the limit of 65536 bytes";
  auto oversized = spawn_message(1, "big", {"/bin/sh"});
  oversized.meta.assign(server::max_meta_bytes + 1, 'm');
  c.send(oversized);
  auto refused = c.expect<control::Spawned>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->pid, std::nullopt);
  EXPECT_EQ(refused->error, over_limit);
  EXPECT_TRUE(dirs_.wait_for_log("spawn failed id=big: " + over_limit));

  auto largest = spawn_message(2, "s", {"/bin/sh"});
  largest.meta.assign(server::max_meta_bytes, 'k');
  c.send(largest);
  auto spawned = c.expect<control::Spawned>();
  ASSERT_TRUE(spawned && spawned->pid) << spawned->error.value_or("");
  c.send(control::SetMeta{"s", std::string(server::max_meta_bytes + 1, 'x')});
  EXPECT_TRUE(
      dirs_.wait_for_log("setMeta id=s not kept: " + over_limit + "; the previous one stays"));

  auto look = hello(Role::replace, self_pid);
  ASSERT_TRUE(look);
  ASSERT_EQ(look->welcome.sessions.size(), 1u);
  EXPECT_EQ(look->welcome.sessions[0].meta, largest.meta);
}

// A keeper started with signals blocked and ignored (as a starter in
// between may leave them) clears them before anything else.
TEST(KeeperSignals, AKeeperStartsWithCleanSignals) {
  PrivateDirs dirs;
  pid_t keeper = ::fork();
  ASSERT_GE(keeper, 0);
  if (keeper == 0) {
    ::setsid();
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::signal(SIGQUIT, SIG_IGN);
    ::execl(QUORVANE_EXE, QUORVANE_EXE, "--terminal-keeper", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_TRUE(hello(Role::replace, self_pid));  // it has started
  std::map<std::string, std::uint64_t> masks;
  std::ifstream status("/proc/" + std::to_string(keeper) + "/status");
  for (std::string line; std::getline(status, line);) {
    auto colon = line.find(':');
    if (colon != std::string::npos && line.rfind("Sig", 0) == 0) {
      masks[line.substr(0, colon)] = std::stoull(line.substr(colon + 1), nullptr, 16);
    }
  }
  ::kill(keeper, SIGKILL);
  ::waitpid(keeper, nullptr, 0);
  EXPECT_EQ(masks.at("SigBlk") & (1ull << (SIGTERM - 1)), 0u);
  EXPECT_EQ(masks.at("SigIgn") & (1ull << (SIGQUIT - 1)), 0u);
}

TEST_F(KeeperSessions, ASecondKeeperLeavesTheFirstAlone) {
  ASSERT_TRUE(hello(Role::replace, self_pid));  // the first one listens
  KeeperProcess second(dirs_);
  EXPECT_EQ(second.wait_exit(10s), 0);
  EXPECT_TRUE(dirs_.wait_for_log(
      "another host owns \\\\.\\pipe\\quorvane-pty-user: another process holds the control pipe"));
  EXPECT_TRUE(hello(Role::replace, self_pid)) << "the first keeper's socket is intact";
}

TEST_F(KeeperSessions, AcceptErrorsArePassingConditions) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  // Out of descriptors: accepting fails, the keeper waits and tries again.
  rlimit original{};
  ASSERT_EQ(::prlimit(keeper_.pid(), RLIMIT_NOFILE, nullptr, &original), 0);
  rlimit starved = original;
  starved.rlim_cur = 1;
  ASSERT_EQ(::prlimit(keeper_.pid(), RLIMIT_NOFILE, &starved, nullptr), 0);
  Client waiting(connect_keeper());
  waiting.send(control::Hello{5, Role::replace, self_pid, "x", {}});
  // (The log line cannot be written either: the log file needs a
  // descriptor too.)
  EXPECT_FALSE(waiting.next(600ms).has_value());
  EXPECT_TRUE(keeper_.running());
  ASSERT_EQ(::prlimit(keeper_.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  EXPECT_TRUE(waiting.expect<control::Welcome>());
  // The application stayed attached throughout.
  app->client.send(control::Attach{"none"});
  EXPECT_TRUE(app->client.expect<control::Exited>());
}

}  // namespace
}  // namespace keeper::testing
