// What runs under a session's shell: which programs (asked before a busy tab
// is closed), whether anything but an idle shell runs (activity, notices),
// and which interactive shell a launcher's command started. Read from /proc;
// every function is a read-only probe, and a process that is gone or hidden
// simply yields nothing. Also the two small helpers every spawner of a
// terminal or a detached child uses: `enable_iutf8` and
// `new_session_pre_exec`. Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace process_tree {

using Pid = std::uint32_t;

// The interactive shells the probes recognise by program name.
inline constexpr const char* shell_names[] = {"zsh", "bash", "fish", "sh", "dash", "ksh", "tcsh"};

// What `unix::shell_child_at` found below a process.
enum class ShellChildState : std::uint8_t {
  none = 0,         // no child process
  program = 1,      // some program other than an interactive shell runs
  only_shells = 2,  // only interactive shells run below
};

// A shell with no command to run: the program is one of the shell names
// (a leading "-" of a login shell ignored), every further argument an option
// and none of them "-c" or "--command...".
bool is_interactive_shell(const std::vector<std::string>& arguments);

// Whether ssh with these arguments (those after "ssh") opens a remote shell:
// exactly one positional argument, the destination, and no option that turns
// the shell off.
bool ssh_is_interactive(const std::vector<std::string>& arguments);

// An interactive shell, or ssh that opens one.
bool is_launched_shell(const std::vector<std::string>& arguments);

// Sets IUTF8 on a pseudo-terminal so its line discipline erases whole UTF-8
// characters. Every failure is ignored.
void enable_iutf8(int master_fd);

// For the child between fork and exec: puts it into a session of its own.
// Async-signal-safe; always reports success.
bool new_session_pre_exec();

namespace unix {

// The kernel's record of a process, from /proc/<pid>/stat.
struct ProcStat {
  Pid ppid = 0;
  std::string comm;  // the short command name (at most 15 bytes on Linux)
  std::string name;  // the full program name when comm was cut short, else empty
  std::chrono::system_clock::time_point start;
};

// A process's `ProcStat`; none once it is gone. (`bsd_info` is the name its
// callers across the system know this look-up by.)
std::optional<ProcStat> bsd_info(Pid pid);
std::chrono::system_clock::time_point start_time(const ProcStat& info);
std::string program_name(const ProcStat& info);

// The interactive shell (or ssh session) among the direct children of `pid`
// that ran a program of its own: `pid`'s own subshells are not one.
std::optional<Pid> launched_shell(Pid pid);

// What runs below `pid`: only children started at or after `since` count at
// the first level; `depth` bounds how far nested shells are followed.
ShellChildState shell_child_at(Pid pid, std::optional<std::chrono::system_clock::time_point> since,
                               unsigned depth);

// The program names of every descendant of `pid`, breadth first, each once.
std::vector<std::string> descendant_programs(Pid pid);

namespace imp {

std::vector<Pid> children(Pid pid);
std::optional<std::vector<std::string>> arguments(Pid pid);
// The auxiliary vector the kernel gave the process's program: set anew by
// every exec (with that start's stack and vDSO addresses), copied by fork.
// None when it cannot be read (the process is gone, or not dumpable).
std::optional<std::string> auxiliary_vector(Pid pid);

struct ShortIdentity {
  Pid ppid = 0;
  std::string name;
};
std::optional<ShortIdentity> short_identity(Pid pid);

}  // namespace imp
}  // namespace unix
}  // namespace process_tree
