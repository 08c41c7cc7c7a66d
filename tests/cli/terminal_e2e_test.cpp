// The terminal commands end to end: the real executable as host and as
// command line, typed into and read back through tmux panes, as a person
// would use them. Every wait polls the screen with a bound of seconds.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/fake_terminal_host.hpp"
#include "cli/private_env.hpp"
#include "cli/run_exe.hpp"
#include "cli/tmux_screen.hpp"
#include "host/host/owner.hpp"
#include "host/host_main/host_process.hpp"
#include "shared/control/client.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/security/process.hpp"
#include "shared/terminal_socket/endpoint.hpp"

namespace cli_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string exe = QUORVANE_EXE;

// The command that a pane types to run the command line.
std::string q(const std::string& words) {
  return exe + " " + words;
}

// The pid of the one process the pane's shell runs in the foreground.
std::optional<pid_t> child_of(pid_t shell) {
  std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                   "/children");
  pid_t pid = 0;
  if (in >> pid) return pid;
  return std::nullopt;
}

// Every process of the executable (or its copy) started in this test's
// environment but `spared`: hosts, the keeper, and a child one of them has
// forked and not yet turned into a host.
std::vector<pid_t> own_processes(const std::filesystem::path& root, pid_t spared) {
  std::vector<pid_t> found;
  std::error_code error;
  const auto self = std::filesystem::canonical(exe, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == spared) continue;
    // The keeper runs a copy of the executable kept under the private home.
    const auto image = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (image != self && !image.string().starts_with(root.string())) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string vars((std::istreambuf_iterator<char>(environ)), {});
    if (vars.find(root.string()) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Takes the host and the keeper away for good. Each would start the other
// again on seeing it die, so all are stopped first, until no new one shows,
// and only then killed.
void take_hosts_away(const std::filesystem::path& root, pid_t client) {
  std::set<pid_t> stopped;
  for (bool fresh = true; fresh;) {
    fresh = false;
    for (const pid_t pid : own_processes(root, client)) {
      if (!stopped.insert(pid).second) continue;
      ::kill(pid, SIGSTOP);
      fresh = true;
    }
  }
  for (const pid_t pid : stopped) ::kill(pid, SIGKILL);
}

// Lines of a screen that are a counter's "c<n>", in order.
std::vector<long> counters(const std::string& screen) {
  std::vector<long> out;
  std::istringstream lines(screen);
  std::string line;
  static const std::regex counter("^c([0-9]+)\\s*$");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, counter)) out.push_back(std::stol(match[1]));
  }
  return out;
}

class TerminalE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("SHELL", "/bin/bash");
    env_.set("PS1", "$ ");
    env_.set("PATH", "/usr/bin:/bin");
    env_.unset("TMUX");
    env_.unset("QUORVANE_SESSION_ID");
  }
  void TearDown() override {
    for (int round = 0; round < 3; ++round) {
      auto owner = host::find_host_owner();
      if (!owner) break;
      auto connected = control::client::connect_control(5s);
      if (connected.ok()) (void)(*connected).call("stop", json::object(), 5s);
      security::imp::wait_for_exit(static_cast<std::int32_t>(owner->pid), 30s);
    }
    hosts_.clear();
  }

  void start_host() {
    hosts_.push_back(std::make_unique<host_test::HostProcess>(std::vector<std::string>{"--host"}));
    ASSERT_TRUE(
        host_test::eventually([] { return ipc::unix::is_served(terminal_socket::endpoint); }));
  }

  std::filesystem::path file(const std::string& name) const { return env_.root() / name; }

  // What the host and the keeper wrote to the log they share, for a failure.
  std::string sync_log() const {
    std::ifstream in(file("quorvane-sync.log"));
    return "\n" + std::string((std::istreambuf_iterator<char>(in)), {});
  }

  json terminals() {
    Ran ran = run_exe_with({"ls", "--json"});
    return json::parse(ran.out, nullptr, false);
  }

  // Marks the pane's settings, starts the command and waits until the
  // session's shell answers.
  void enter_session(const std::string& pane, const std::string& command, const std::string& tag) {
    tmux_.type(pane, "stty -g > " + file("before-" + tag).string());
    tmux_.type(pane, command);
    tmux_.type(pane, "echo ready-$((1000+" + std::to_string(tag.size()) + "))-" + tag);
    // The first terminal also starts the keeper from a fresh copy of this
    // (large, sanitized) executable: a loaded machine takes a while.
    ASSERT_TRUE(tmux_.shows(pane, "ready-" + std::to_string(1000 + tag.size()) + "-" + tag, 90s))
        << tmux_.screen(pane);
  }

  // After the client ended: its exit code, and whether the pane's terminal
  // is as it was (settings, no alternate screen, no mouse reports, the whole
  // screen to scroll, no insert mode, autowrap on, plain characters: the
  // echoed "rc-" and "same-" read as typed).
  void expect_given_back(const std::string& pane, const std::string& tag, int code) {
    // What is typed while the client still reads the keys is the session's.
    ASSERT_TRUE(host_test::eventually(
        [&] { return tmux_.pane(pane, "#{pane_current_command}") == "bash"; }, 60s))
        << tmux_.screen(pane);
    tmux_.type(pane, "echo rc-" + tag + "=$?; stty -g | cmp -s - " +
                         file("before-" + tag).string() + " && echo same-" + tag);
    EXPECT_TRUE(tmux_.shows(pane, "rc-" + tag + "=" + std::to_string(code))) << tmux_.screen(pane);
    EXPECT_TRUE(tmux_.shows(pane, "same-" + tag)) << tmux_.screen(pane);
    EXPECT_EQ(tmux_.pane(pane, "#{alternate_on}"), "0") << tag;
    EXPECT_EQ(tmux_.pane(pane, "#{mouse_any_flag}"), "0") << tag;
    EXPECT_EQ(tmux_.pane(pane, "#{scroll_region_upper} #{scroll_region_lower}"),
              "0 " + std::to_string(std::stoi(tmux_.pane(pane, "#{pane_height}")) - 1))
        << tag;
    EXPECT_EQ(tmux_.pane(pane, "#{insert_flag} #{wrap_flag}"), "0 1") << tag;
  }

  PrivateEnv env_;
  TmuxScreen tmux_{env_.root()};
  std::vector<std::unique_ptr<host_test::HostProcess>> hosts_;
};

TEST_F(TerminalE2e, ATerminalFromNewToKill) {
  start_host();
  ASSERT_TRUE(tmux_.start(100, 30));
  enter_session("main:0", q("new"), "new");
  tmux_.type("main:0", "echo hello-$((6*7))");
  ASSERT_TRUE(tmux_.shows("main:0", "hello-42"));
  const json list = terminals();
  ASSERT_EQ(list.size(), 1u) << list;
  const std::string id8 = list[0]["id"].get<std::string>().substr(0, 8);

  // A full-screen program draws through the client and leaves cleanly. It
  // asks the terminal questions (version, cursor, colours); the next pane's
  // replay asks them again, and the host keeps those late answers from the
  // shell, which sees only what is typed.
  tmux_.type("main:0", "vim -u NONE -N -i NONE");
  ASSERT_TRUE(tmux_.until("main:0", [](const std::string& s) {
    return std::count(s.begin(), s.end(), '~') >= 10;
  })) << tmux_.screen("main:0");
  EXPECT_EQ(tmux_.pane("main:0", "#{alternate_on}"), "1");
  tmux_.keys("main:0", {"i"});
  (void)tmux_.run({"send-keys", "-t", "main:0", "-l", "typed in vim"});
  tmux_.keys("main:0", {"Escape"});
  ASSERT_TRUE(tmux_.shows("main:0", "typed in vim"));
  tmux_.type("main:0", ":q!");
  ASSERT_TRUE(tmux_.until("main:0", [](const std::string& s) {
    return s.find("hello-42") != std::string::npos && s.find("typed in vim") == std::string::npos;
  })) << tmux_.screen("main:0");
  EXPECT_EQ(tmux_.pane("main:0", "#{alternate_on}"), "0");
  tmux_.type("main:0", "echo after-$((6*8))");
  ASSERT_TRUE(tmux_.shows("main:0", "after-48"));

  // Ctrl+\ then d detaches; the terminal runs on. What follows lands below
  // the session's last line, not where vim once started.
  tmux_.keys("main:0", {"C-\\", "d"});
  ASSERT_TRUE(tmux_.shows(
      "main:0", "[detached from " + id8 + ": `quorvane attach " + id8 + "` to come back]"))
      << tmux_.screen("main:0");
  const std::string left = tmux_.screen("main:0");
  EXPECT_LT(left.find("after-48"), left.find("[detached from ")) << left;
  expect_given_back("main:0", "new", 0);
  ASSERT_EQ(terminals().size(), 1u);

  // Another pane shows the same terminal, at its own size.
  ASSERT_TRUE(tmux_.open_window("two"));
  tmux_.type("main:two", q("attach"));
  ASSERT_TRUE(tmux_.shows("main:two", "hello-42")) << tmux_.screen("main:two");
  (void)tmux_.run({"resize-window", "-t", "main:two", "-x", "70", "-y", "20"});
  tmux_.type("main:two", "echo \"[$(stty size)]\"");
  EXPECT_TRUE(tmux_.shows("main:two", "\n[20 70]")) << tmux_.screen("main:two");

  // `kill` ends it; the attached client leaves as the terminal is gone.
  tmux_.type("main:0", q("kill 1") + "; echo killed=$?");
  EXPECT_TRUE(tmux_.shows("main:0", "killed=0"));
  tmux_.type("main:two", "echo back=$?");
  EXPECT_TRUE(tmux_.shows("main:two", "back=0")) << tmux_.screen("main:two");
  EXPECT_TRUE(host_test::eventually([&] { return terminals() == json::array(); }, 30s));

  // A folder named relative to the command line is the command line's. The
  // program outlives the look at the list: a session whose program ended
  // leaves it.
  std::filesystem::create_directories(env_.root() / "here" / "sub");
  tmux_.type("main:0", "cd " + (env_.root() / "here").string() + " && " +
                           q("new -d --cwd sub -- sleep 600") + " && cd /");
  json listed;
  ASSERT_TRUE(host_test::eventually(
      [&] {
        listed = terminals();
        return listed.size() == 1;
      },
      30s))
      << listed;
  EXPECT_EQ(listed[0]["cwd"], (env_.root() / "here" / "sub").string());
  (void)run_exe_with({"kill", listed[0]["id"].get<std::string>()});
}

// Every way an attach session ends gives the user's terminal back: its
// settings and, unless the terminal hung up, the program's modes turned off.
TEST_F(TerminalE2e, EveryWayOutGivesTheTerminalBack) {
  start_host();
  ASSERT_TRUE(tmux_.start(100, 30));
  struct Way {
    std::string tag;
    // The session's program turns the alternate screen, mouse reports, a
    // scroll region, insert mode and the line-drawing characters on, and
    // autowrap off.
    bool modes;
    std::function<void(const std::string& pane)> leave;
    int code;
  };
  const Way ways[] = {
      {"detach", true,
       [&](const std::string& p) {
         tmux_.keys(p, {"C-\\", "d"});
       },
       0},
      {"send", true,
       [&](const std::string& p) {
         tmux_.keys(p, {"C-\\", "s"});
       },
       0},
      {"exit", true, [&](const std::string& p) { tmux_.type(p, "exit 3"); }, 3},
      {"gone", true,
       [&](const std::string&) {
         for (const json& t : terminals()) {
           (void)run_exe_with({"kill", t["id"].get<std::string>()});
         }
       },
       0},
      {"sigterm", true,
       [&](const std::string& p) {
         ::kill(*child_of(std::stoi(tmux_.pane(p, "#{pane_pid}"))), SIGTERM);
       },
       129},
      // A hang-up means the terminal is gone: its settings come back, no
      // reset is written to it.
      {"sighup", false,
       [&](const std::string& p) {
         ::kill(*child_of(std::stoi(tmux_.pane(p, "#{pane_pid}"))), SIGHUP);
       },
       129},
      // The host stops and every terminal with it: the client leaves as its
      // terminal is gone, not after waiting in vain for a host to bring it
      // back. Last, as no host runs after it.
      {"stop", true, [&](const std::string&) { (void)run_exe_with({"stop"}); }, 0},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.tag);
    ASSERT_TRUE(tmux_.open_window(way.tag));
    const std::string pane = "main:" + way.tag;
    enter_session(pane, q("new"), way.tag);
    if (way.modes) {
      // The shell waits in `read` rather than at a prompt: a prompt would
      // tell the host the program is over, and it turns the mouse off then.
      // What is read next is run, so "exit 3" still leaves the shell.
      tmux_.type(pane,
                 "printf '\\033[?1049h\\033[?1000h\\033[3;20r\\033[4h\\033[?7l'; echo "
                 "modes-$((2+2)); printf '\\033(0'; read -r next; eval \"$next\"");
      ASSERT_TRUE(tmux_.shows(pane, "modes-4"));
      ASSERT_EQ(tmux_.pane(pane, "#{alternate_on}"), "1");
      ASSERT_EQ(tmux_.pane(pane, "#{mouse_any_flag}"), "1");
    }
    way.leave(pane);
    expect_given_back(pane, way.tag, way.code);
    (void)tmux_.run({"kill-window", "-t", pane});
  }
}

// The host dies under an attached client (SIGKILL) and comes back: the
// client reconnects and the terminal's counter goes on without a gap. Then
// the host goes for good, and the client says so.
TEST_F(TerminalE2e, TheClientRidesOutAHostRestart) {
  start_host();
  ASSERT_TRUE(tmux_.start(100, 30));
  tmux_.type("main:0", "stty -g > " + file("before-restart").string());
  tmux_.type("main:0", q("new -- sh -c 'i=0; while :; do echo c$i; i=$((i+1)); sleep 0.05; done'"));
  long before_kill = 0;
  ASSERT_TRUE(tmux_.until("main:0", [&](const std::string& s) {
    auto seen = counters(s);
    return !seen.empty() && (before_kill = seen.back()) >= 20;
  })) << tmux_.screen("main:0");

  auto owner = host::find_host_owner();
  ASSERT_TRUE(owner);
  ::kill(static_cast<pid_t>(owner->pid), SIGKILL);
  ASSERT_TRUE(security::imp::wait_for_exit(static_cast<std::int32_t>(owner->pid), 30s));
  // A new host, unless the keeper has started one already.
  start_host();
  ASSERT_TRUE(tmux_.until(
      "main:0",
      [&](const std::string& s) {
        auto seen = counters(s);
        return seen.size() >= 20 && seen.back() > before_kill + 40;
      },
      60s))
      << tmux_.screen("main:0");
  const std::vector<long> seen = counters(tmux_.screen("main:0"));
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], seen[i - 1] + 1) << tmux_.screen("main:0");
  }
  EXPECT_EQ(tmux_.screen("main:0").find("the host went away"), std::string::npos);

  // Now the host and the keeper go: after its 30 s of tries the client
  // leaves with the terminal given back.
  const auto client = child_of(std::stoi(tmux_.pane("main:0", "#{pane_pid}")));
  ASSERT_TRUE(client);
  take_hosts_away(env_.root(), *client);
  ASSERT_TRUE(tmux_.shows("main:0", "[the host went away]", 90s))
      << tmux_.screen("main:0") << sync_log();
  tmux_.type("main:0", "echo rc-gone=$?; stty -g | cmp -s - " + file("before-restart").string() +
                           " && echo same-gone");
  EXPECT_TRUE(tmux_.shows("main:0", "rc-gone=1"));
  EXPECT_TRUE(tmux_.shows("main:0", "same-gone"));
}

// A session cleared by `clear` (home, screen, scrollback) and then drawn at
// set places is replayed to a terminal full of the user's own lines: what
// the session shows stands where it stands in the session, on a cleared
// screen, not below the user's lines with its drawing on top of them.
TEST_F(TerminalE2e, AReplayAfterAClearStandsWhereTheSessionShowsIt) {
  start_host();
  ASSERT_TRUE(tmux_.start(100, 30));
  enter_session("main:0", q("new"), "clear");
  tmux_.type("main:0", "clear; printf 'top-%s\\n\\033[10;20Hmid-%s\\033[12;1H' 1 2");
  ASSERT_TRUE(tmux_.shows("main:0", "mid-2"));
  tmux_.keys("main:0", {"C-\\", "d"});
  ASSERT_TRUE(tmux_.shows("main:0", "[detached from ")) << tmux_.screen("main:0");
  tmux_.type("main:0", "clear; seq 101 125; " + q("attach"));
  auto rows = [](const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  ASSERT_TRUE(tmux_.until("main:0", [&](const std::string& s) {
    const auto lines = rows(s);
    return lines.size() > 9 && lines[0] == "top-1" && lines[9] == std::string(19, ' ') + "mid-2" &&
           s.find("125") == std::string::npos;
  })) << tmux_.screen("main:0");
}

// Starts `quorvane new -- sh -c <script>` on a terminal of 100 x 30 that
// the test reads itself: the client's process and the terminal's side.
std::pair<pid_t, int> new_in_terminal(const std::string& script) {
  int master = -1;
  struct winsize size {};
  size.ws_col = 100;
  size.ws_row = 30;
  const pid_t client = ::forkpty(&master, nullptr, nullptr, &size);
  if (client == 0) {
    ::execl(exe.c_str(), exe.c_str(), "new", "--", "sh", "-c", script.c_str(), nullptr);
    ::_exit(127);
  }
  return {client, master};
}

// How a test's terminal reads: at most `block` bytes a read, a `pause`
// after each, and what it keeps of what it read (its last `keep` bytes).
struct Reading {
  std::size_t block;
  std::chrono::milliseconds pause;
  std::size_t keep;
};

// Reads the terminal until `mark` shows (true) or it ends or a bound of
// minutes passes (false).
bool read_until_shown(int master, std::string_view mark, std::string& shown, Reading how) {
  std::string buffer(how.block, '\0');
  return host_test::eventually(
      [&] {
        pollfd fd{master, POLLIN, 0};
        while (::poll(&fd, 1, 50) > 0) {
          const ssize_t got = ::read(master, buffer.data(), buffer.size());
          if (got <= 0) return false;
          shown.append(buffer, 0, static_cast<std::size_t>(got));
          if (shown.size() > how.keep) shown.erase(0, shown.size() - how.keep);
          const std::size_t from = shown.size() > 4096 ? shown.size() - 4096 : 0;
          if (shown.find(mark, from) != std::string::npos) return true;
          if (how.pause > 0ms) std::this_thread::sleep_for(how.pause);
        }
        return false;
      },
      450s);
}

// A program that writes far faster than the user's terminal shows, and a
// terminal that stops reading for longer than the host keeps output queued
// for one client: the host lets go of the client, which attaches again from
// what it wrote; the terminal is never ended for it, and the screen ends up
// with the program's last words.
TEST_F(TerminalE2e, ATerminalSlowerThanItsProgramKeepsItsSession) {
  start_host();
  const auto chunk = file("chunk.txt");
  {
    std::ofstream out(chunk);
    for (int i = 0; i < 20000; ++i)
      out << "line " << i << " of a flood that no terminal keeps up with\n";
  }
  // About 80 MB, more than the host keeps queued for one client.
  const std::string script = "i=0; while [ $i -lt 80 ]; do cat " + chunk.string() +
                             "; i=$((i+1)); done; printf 'FLOOD-%s\\n' DONE";
  const auto [client, master] = new_in_terminal(script);
  ASSERT_GT(client, 0);
  // The terminal reads nothing for a while, then as fast as it can. What
  // `ls` said last tells a session not yet made from a list that failed.
  Ran listed{};
  ASSERT_TRUE(host_test::eventually(
      [&] {
        listed = run_exe_with({"ls", "--json"});
        return json::parse(listed.out, nullptr, false).size() == 1;
      },
      30s))
      << "exit " << listed.code << ": " << listed.out << listed.err;
  std::this_thread::sleep_for(8s);
  std::string tail;
  // A bound, not a speed: on a loaded machine under the sanitizers the 80 MB
  // take minutes.
  const bool done = read_until_shown(master, "FLOOD-DONE", tail, {65536, 0ms, 8192});
  EXPECT_TRUE(done) << tail;
  EXPECT_EQ(::waitpid(client, nullptr, WNOHANG), 0) << "the client is still attached";
  // A client starved of processor time may still fall far enough behind
  // for the host to let go of it; it connects again and the session it
  // started lives on.
  EXPECT_EQ(terminals().size(), 1u) << "the terminal runs on";
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  ::close(master);
}

// A terminal that pauses, then reads slower than its program writes, is
// shown every byte in order: the client holds the program back to the
// terminal's pace instead of skipping output (the 15 MB are more than the
// client queues, less than the host keeps for it).
TEST_F(TerminalE2e, ASlowTerminalIsShownEveryByte) {
  start_host();
  constexpr int last = 2'000'000;
  const std::string script = "seq 1 " + std::to_string(last) + "; printf 'SEQ-%s\\n' DONE";
  const auto [client, master] = new_in_terminal(script);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(host_test::eventually([&] { return terminals().size() == 1; }, 30s));
  std::this_thread::sleep_for(3s);
  std::string shown;
  // A terminal slower than `seq`.
  const bool done = read_until_shown(master, "SEQ-DONE", shown, {4096, 1ms, std::string::npos});
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  ::close(master);
  ASSERT_TRUE(done) << shown.substr(shown.size() > 2000 ? shown.size() - 2000 : 0);
  // Every number once, in order, each on its own line.
  std::size_t at = shown.find("1\r\n2\r\n3\r\n");
  ASSERT_NE(at, std::string::npos);
  for (int n = 1; n <= last; ++n) {
    const std::string line = std::to_string(n) + "\r\n";
    ASSERT_EQ(shown.compare(at, line.size(), line), 0)
        << "after " << n - 1 << ": " << shown.substr(at, 40);
    at += line.size();
  }
}

// A scripted host with one running session, `id`: it greets, lists the
// session and answers each attach request (given its request id) with what
// `attach` gives.
FakeTerminalHost::Script one_session(
    const std::string& id, std::function<std::vector<std::string>(const json& rid)> attach) {
  return [id, attach = std::move(attach)](const json& request) -> std::vector<std::string> {
    const std::string type = request.value("type", "");
    const json rid = request.value("requestId", json());
    if (type == "local.hello") return {json{{"type", "ok"}, {"requestId", rid}}.dump()};
    if (type == "local.list") {
      return {json{{"type", "local.sessions"},
                   {"requestId", rid},
                   {"sessions", json::array({{{"id", id},
                                              {"title", "fake"},
                                              {"status", "running"},
                                              {"cwd", "/"},
                                              {"createdAt", "2024-01-01"}}})}}
                  .dump()};
    }
    if (type != "session.attach") return {};
    return attach(rid);
  };
}

// Against a scripted host: output that arrives before the attach answer is
// kept (a snapshot from before the session existed is not), output past a
// gap is not written (the client attaches again from what it wrote), and
// messages of the wrong shape are ignored.
TEST_F(TerminalE2e, OutputByOffsetAgainstAScriptedHost) {
  const std::string id = "fake-session-1";
  std::atomic<int> attaches{0};
  FakeTerminalHost host(one_session(id, [&](const json& rid) -> std::vector<std::string> {
    if (attaches++ == 0) {
      return {// A snapshot from before the session was started: it says nothing
              // about the session the answer then shows.
              json{{"type", "snapshot"}, {"snapshot", {{"sessions", json::array()}}}}.dump(),
              // Output after the replay's end, sent before the answer.
              json{{"type", "session.output"}, {"sessionId", id}, {"data", "early"}, {"offset", 5}}
                  .dump(),
              json{{"type", "session.buffer"},
                   {"requestId", rid},
                   {"sessionId", id},
                   {"segments", json::array({{{"cols", 80}, {"rows", 24}, {"data", "hello"}}})},
                   {"endOffset", 5},
                   {"streamId", "st"}}
                  .dump()};
    }
    return {json{
        {"type", "session.buffer"},
        {"requestId", rid},
        {"sessionId", id},
        {"segments", json::array({{{"cols", 80}, {"rows", 24}, {"data", "12345"}}})},
        {"startOffset", 10},
        {"endOffset", 15},
        {"streamId",
         "st"}}.dump()};
  }));
  ASSERT_TRUE(tmux_.start(100, 30));
  tmux_.type("main:0", "stty -g > " + file("before-fake").string() + "; clear");
  tmux_.type("main:0", q("attach"));
  ASSERT_TRUE(tmux_.shows("main:0", "helloearly")) << tmux_.screen("main:0");
  // It asked for frames; a host that does not know the ask answers a plain
  // "ok" and sends lines, which are shown all the same.
  auto hello = host.await_request("local.hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["rawOutput"], 1);

  auto output = [&](const std::string& data, std::uint64_t offset) {
    host.send(
        json{{"type", "session.output"}, {"sessionId", id}, {"data", data}, {"offset", offset}}
            .dump());
  };
  output("LOST!", 15);  // 10 to 15 never came
  auto again = host.await_request("session.attach", 1);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["fromOffset"], 10);
  EXPECT_EQ((*again)["fromStream"], "st");
  output("after", 15);
  ASSERT_TRUE(tmux_.shows("main:0", "helloearly12345after")) << tmux_.screen("main:0");
  EXPECT_EQ(tmux_.screen("main:0").find("LOST!"), std::string::npos);

  for (
      const char* odd :
      {R"({"type":"session.output","sessionId":"fake-session-1","data":42,"offset":"x"})",
       R"({"type":"snapshot","snapshot":"nope"})",
       R"({"type":"snapshot","snapshot":{"sessions":{}}})", "[1,2,3]", R"("text")",
       R"({"type":"session.output","sessionId":["x"]})",
       R"({"type":"local.detached","sessionId":null})", R"({"requestId":{"a":1}})",
       R"({"type":"session.output","sessionId":"fake-session-1","data":"x","offset":18446744073709551615})"}) {
    host.send(odd);
  }
  output("alive", 20);
  ASSERT_TRUE(tmux_.shows("main:0", "afteralive")) << tmux_.screen("main:0");
  output("\x1b[?1049h\x1b[?1000hmodes", 25);
  ASSERT_TRUE(
      host_test::eventually([&] { return tmux_.pane("main:0", "#{alternate_on}") == "1"; }));
  host.send(json{{"type", "local.detached"}, {"sessionId", id}}.dump());
  ASSERT_TRUE(tmux_.shows("main:0", "[detached from fake-ses")) << tmux_.screen("main:0");
  tmux_.type("main:0", "echo rc-fake=$?; stty -g | cmp -s - " + file("before-fake").string() +
                           " && echo same-fake");
  EXPECT_TRUE(tmux_.shows("main:0", "rc-fake=0"));
  EXPECT_TRUE(tmux_.shows("main:0", "same-fake"));
  EXPECT_EQ(tmux_.pane("main:0", "#{alternate_on}"), "0");
  EXPECT_EQ(tmux_.pane("main:0", "#{mouse_any_flag}"), "0");
}

// A client of the real host written apart from the command line's reader:
// output frames once its hello asked for them, carrying every ASCII byte,
// UTF-8 of every length and a burst of many frames exactly as the program
// wrote them, while a client that did not ask reads the same output as the
// JSON lines it always had (raw_output_client.py).
TEST_F(TerminalE2e, OutputFramesForTheClientThatAskedLinesForTheOther) {
  start_host();
  const auto socket = ipc::unix::socket_path(terminal_socket::endpoint);
  ASSERT_TRUE(socket) << socket.error();
  const Ran ran = run_exe_with(
      {std::string(QUORVANE_SOURCE_DIR) + "/tests/cli/raw_output_client.py", socket->string()}, "",
      std::nullopt, "/usr/bin/python3");
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err << sync_log();
  EXPECT_EQ(ran.out, "OK\n") << ran.err;
}

// A host that holds the terminal socket and answers nothing: a terminal
// command ends once its greeting goes unanswered, with the exit code for no
// answer in time as the control commands have it, and asks nothing more.
TEST_F(TerminalE2e, AHostThatDoesNotAnswerEndsTheCommandAsTimedOut) {
  FakeTerminalHost host([](const json&) { return std::vector<std::string>{}; });
  const Ran ran = run_exe_with({"kill", "1"});
  EXPECT_EQ(ran.code, 4);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "quorvane: the host did not answer in time\n");
  EXPECT_TRUE(host.await_request("local.hello", 0, 0s));
  EXPECT_FALSE(host.await_request("local.list", 0, 0s));
}

// A host past its connection limit refuses a newcomer with one line, and
// gives the seat of a client idle a moment to the next one: a command asks
// once more after a pause and answers, with the refused request sent again
// and handled once; refused again, it shows the host's reason as it stands.
TEST_F(TerminalE2e, ARefusedCommandAsksOnceMore) {
  const std::string id = "fake-session-3";
  const std::string refused =
      "quorvane: The host already serves 256 terminal connections; close some and try again.\n";
  struct Case {
    std::vector<std::string> words;
    std::size_t refused_connections;
    std::string refused_request;
    int code;
    std::string out;  // what the output holds
    std::string err;
  };
  const Case cases[] = {
      {{"ls", "--json"}, 1, "", 0, id, ""},
      {{"kill", id}, 0, "session.close", 0, "", ""},
      {{"new", "--cwd", "/", "-d", "--", "true"}, 0, "local.enter", 0, "new\n", ""},
      {{"ls"}, 2, "", 1, "", refused},
  };
  for (const Case& c : cases) {
    const std::string what = c.words[0] + " " + c.refused_request;
    const auto listed = one_session(id, [](const json&) { return std::vector<std::string>{}; });
    FakeTerminalHost host([&](const json& request) -> std::vector<std::string> {
      const json rid = request.value("requestId", json());
      const std::string type = request.value("type", "");
      if (type == "session.close") return {json{{"type", "ok"}, {"requestId", rid}}.dump()};
      if (type == "local.enter") {
        return {json{{"type", "terminal.opened"}, {"requestId", rid}, {"session", {{"id", "new"}}}}
                    .dump()};
      }
      return listed(request);
    });
    host.refuse_connections(c.refused_connections);
    if (!c.refused_request.empty()) host.refuse_request(c.refused_request);
    const Ran ran = run_exe_with(c.words);
    EXPECT_EQ(ran.code, c.code) << what << ran.err;
    EXPECT_EQ(ran.err, c.err) << what;
    EXPECT_EQ(host.connections(), 2u) << what << ": asks once more, not twice";
    EXPECT_NE(ran.out.find(c.out), std::string::npos) << what << ran.out;
    if (!c.refused_request.empty()) {
      EXPECT_TRUE(host.await_request(c.refused_request, 1, 0s)) << what << ": sent again";
      EXPECT_FALSE(host.await_request(c.refused_request, 2, 0s)) << what;
    }
  }
}

// A host that gives up on a client stops reading it before the client has
// seen the connection end: keys typed meanwhile are refused, and they go
// again on the next connection instead of being lost.
TEST_F(TerminalE2e, InputTheHostRefusedGoesAgainAfterTheReconnect) {
  const std::string id = "fake-session-2";
  FakeTerminalHost host(one_session(id, [&](const json& rid) -> std::vector<std::string> {
    return {json{
        {"type", "session.buffer"},
        {"requestId", rid},
        {"sessionId", id},
        {"segments", json::array({{{"cols", 80}, {"rows", 24}, {"data", "attached"}}})},
        {"startOffset", 0},
        {"endOffset", 8},
        {"streamId",
         "st"}}.dump()};
  }));
  ASSERT_TRUE(tmux_.start(100, 30));
  tmux_.type("main:0", q("attach"));
  ASSERT_TRUE(tmux_.shows("main:0", "attached")) << tmux_.screen("main:0");

  host.deafen();
  (void)tmux_.run({"send-keys", "-t", "main:0", "-l", "typed-while-deaf"});
  // Time for the client to read the keys and meet the refusal; keys it had
  // not read yet would simply go on the next connection.
  std::this_thread::sleep_for(2s);
  host.hang_up();
  ASSERT_TRUE(host.await_request("session.attach", 1));
  auto input = host.await_request("session.input");
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["data"], "typed-while-deaf");
  EXPECT_FALSE(host.await_request("session.input", 1, 2s)) << "sent once";
}

}  // namespace
}  // namespace cli_test
