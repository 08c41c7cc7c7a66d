/*
 * Checks how argument lists are classified as shells and what the probes report about live
 * processes. The classification tests pass argument lists straight in, while most probe tests
 * start real programs under a Holder, a forked process that acts as their parent. A Holder is
 * built first, then waited on with wait_started, and probed after that, because a child shows the
 * test's own arguments until it has run its program. The Holder's end kills its process group, so
 * the programs do not outlive the test.
 */
#include "shared/process_tree/process_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace process_tree {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A process that starts the given commands as its children (stdin a pipe
// that stays open, so shells wait for input) and then waits to be killed.
class Holder {
 public:
  // The commands are copied into the member because the argument pointers built below point into
  // its strings and must stay valid until the children have run execv.
  explicit Holder(std::initializer_list<Args> commands) : commands_(commands) {
    int input[2];
    // Close-on-exec keeps the started programs from holding both pipe ends. The copy that dup2
    // puts on descriptor 0 does not inherit the flag, so their standard input survives.
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    // Everything the child needs is built before fork.
    std::vector<std::vector<char*>> argvs;
    for (Args& args : commands_) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      // execv finds the end of the list by this null pointer.
      argv.push_back(nullptr);
      argvs.push_back(std::move(argv));
    }
    // Allocating memory after a fork can deadlock if another thread held the heap's lock at that
    // moment, hence the preparation above. Both sides call setpgid, so the group exists whichever
    // of them runs first.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // one group, so the destructor ends the whole tree
      ::dup2(input[0], 0);
      for (auto& argv : argvs) {
        // A child whose execv fails leaves with 127 at once; otherwise it would go on in this loop
        // and start the remaining commands itself.
        if (::fork() == 0) {
          ::execv(argv[0], argv.data());
          ::_exit(127);
        }
      }
      // pause returns after a handled signal, so it is repeated; if this process left, its
      // children would get another parent.
      for (;;) ::pause();
    }
    ::setpgid(pid_, pid_);
    ::close(input[0]);
    // While this end is open, a shell reading its input waits instead of seeing the end of it.
    input_ = input[1];
  }
  // The negative id signals the whole group. A program that had moved to a group of its own would
  // not be reached.
  ~Holder() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(input_);
  }
  Pid pid() const { return static_cast<Pid>(pid_); }
  // Writes to the children's standard input.
  void type(const std::string& text) const {
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Waits until every child has run its program.
  void wait_started(std::size_t expected_descendants = 0) const {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto kids = unix::imp::children(pid());
      bool ready = kids.size() == commands_.size();
      for (Pid kid : kids) {
        auto args = unix::imp::arguments(kid);
        // Before execv a child still shows the arguments of the test executable, so the first
        // argument tells whether it has started. All children are compared with the first
        // command's program, so the commands of a Holder that is waited on must share it.
        ready = ready && args && args->front() == commands_.front().front();
      }
      // The count covers programs deeper in the tree, such as those a shell starts by itself; 0
      // adds no further wait.
      if (ready && unix::descendant_programs(pid()).size() >= expected_descendants) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "children of the holder did not start";
  }

 private:
  std::vector<Args> commands_;
  pid_t pid_ = -1;
  int input_ = -1;
};

TEST(ProcessTreeArguments, InteractiveShells) {
  struct Case {
    Args args;
    bool interactive;
  };
  // A leading dash, as in "-zsh", marks a login shell and still counts. A command option or any
  // operand rules a shell out, even an empty operand, and so does an empty argument list.
  const Case cases[] = {
      {{"/bin/zsh"}, true},           {{"-zsh"}, true},
      {{"bash", "-l", "-i"}, true},   {{"/usr/local/bin/fish", "--login"}, true},
      {{"bash", "-c", "ls"}, false},  {{"bash", "--command=ls"}, false},
      {{"zsh", "script.zsh"}, false}, {{"bash", ""}, false},
      {{"python3"}, false},           {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_interactive_shell(c.args), c.interactive) << ::testing::PrintToString(c.args);
  }
}

TEST(ProcessTreeArguments, SshOpensAShellOnlyWithoutACommand) {
  struct Case {
    Args args;
    bool launched;
  };
  // Option values must not be taken for operands: in "-p 2222 host" the 2222 belongs to -p, so
  // host is the one operand and a shell opens. A further operand is a remote command, and -N asks
  // for no remote command at all.
  const Case cases[] = {
      {{"ssh", "host"}, true},
      {{"/usr/bin/ssh", "-p", "2222", "host"}, true},
      {{"ssh", "-p2222", "-A", "host"}, true},
      {{"ssh", "host", "uptime"}, false},
      {{"ssh", "-N", "host"}, false},
      {{"ssh", "-L", "8080:localhost:80", "host", "sleep", "60"}, false},
      {{"ssh"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_launched_shell(c.args), c.launched) << ::testing::PrintToString(c.args);
  }
}

TEST(ProcessTreeProbes, ShellChildStates) {
  {
    Holder holder{};
    EXPECT_EQ(unix::shell_child_at(holder.pid(), std::nullopt, 8), ShellChildState::none);
  }
  {
    Holder editor({{"/bin/sleep", "30"}});
    editor.wait_started();
    EXPECT_EQ(unix::shell_child_at(editor.pid(), std::nullopt, 8), ShellChildState::program);
    EXPECT_EQ(unix::launched_shell(editor.pid()), std::nullopt);
    // Only children started at or after `since` count.
    auto later = std::chrono::system_clock::now() + 1h;
    // The limit lies an hour ahead, so the running sleep is too old to count and the holder looks
    // childless.
    EXPECT_EQ(unix::shell_child_at(editor.pid(), later, 8), ShellChildState::none);
  }
  {
    Holder nested({{"/bin/sh", "-s"}});
    nested.wait_started();
    EXPECT_EQ(unix::shell_child_at(nested.pid(), std::nullopt, 8), ShellChildState::only_shells);
    // The last argument limits the depth: at 0 the same shell is no longer looked into and counts
    // as a program.
    EXPECT_EQ(unix::shell_child_at(nested.pid(), std::nullopt, 0), ShellChildState::program);
    auto shell = unix::launched_shell(nested.pid());
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(unix::imp::arguments(*shell), (Args{"/bin/sh", "-s"}));
  }
  {
    // The closing "true" keeps the shell from replacing itself with sleep, as shells may do for a
    // last command.
    Holder command({{"/bin/sh", "-c", "sleep 30; true"}});
    command.wait_started();
    EXPECT_EQ(unix::shell_child_at(command.pid(), std::nullopt, 8), ShellChildState::program);
  }
}

// A shell's subshell shows the shell's own arguments without running a
// program of its own, so it is not a shell the shell launched; a shell it
// ran with the very same arguments is.
TEST(ProcessTreeProbes, ASubshellIsNotALaunchedShell) {
  Holder holder({{"/bin/sh", "-s"}});
  holder.wait_started();
  const Pid shell = unix::imp::children(holder.pid()).front();
  // The "&" lets the shell go on reading input, and the ":" keeps the subshell alive as the parent
  // of sleep instead of becoming it.
  holder.type("( sleep 30; : ) &\n");
  auto until = [](auto ready) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ready() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // Asked once more after the loop, so a condition met right at the deadline still counts.
    return ready();
  };
  ASSERT_TRUE(until([&] {
    auto names = unix::descendant_programs(shell);
    return std::count(names.begin(), names.end(), "sleep") == 1;
  }));
  const std::vector<Pid> subshells = unix::imp::children(shell);
  ASSERT_EQ(subshells.size(), 1u);
  EXPECT_EQ(unix::imp::arguments(subshells.front()), (Args{"/bin/sh", "-s"}));
  EXPECT_EQ(unix::launched_shell(shell), std::nullopt);

  // This sleep writes nothing, so the new shell waits on its pipe and stays alive to be found.
  holder.type("sleep 30 | /bin/sh -s &\n");
  ASSERT_TRUE(until([&] { return unix::launched_shell(shell).has_value(); }));
  const Pid launched = *unix::launched_shell(shell);
  EXPECT_NE(launched, subshells.front());
  EXPECT_EQ(unix::imp::arguments(launched), (Args{"/bin/sh", "-s"}));
}

TEST(ProcessTreeProbes, DescendantProgramsOfAPipeline) {
  Holder pipeline({{"/bin/sh", "-c", "sleep 30 | cat; true"}});
  // Three programs are awaited: the shell, sleep and cat.
  pipeline.wait_started(3);
  auto names = unix::descendant_programs(pipeline.pid());
  EXPECT_EQ(std::count(names.begin(), names.end(), "sleep"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "cat"), 1);
  // A parent is listed before the programs it started.
  EXPECT_EQ(names.front(), "sh");
}

TEST(ProcessTreeProbes, AnEndedProcessYieldsNothing) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  auto ended = static_cast<Pid>(pid);
  EXPECT_EQ(unix::bsd_info(ended), std::nullopt);
  EXPECT_EQ(unix::imp::arguments(ended), std::nullopt);
  EXPECT_TRUE(unix::imp::children(ended).empty());
  // This is one more than the largest 32-bit signed process id, 2147483647, so it can name no
  // process.
  EXPECT_EQ(unix::bsd_info(0x80000000u), std::nullopt);
}

TEST(ProcessTreeProbes, OwnRecord) {
  auto self = unix::bsd_info(static_cast<Pid>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->ppid, static_cast<Pid>(::getppid()));
  auto age = std::chrono::system_clock::now() - unix::start_time(*self);
  // The start time may come out slightly ahead of the wall clock; up to two seconds are accepted.
  EXPECT_GE(age, -2s);
  EXPECT_LT(age, 1h);
  EXPECT_FALSE(unix::program_name(*self).empty());
}

}  // namespace
}  // namespace process_tree
