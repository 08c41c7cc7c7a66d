/*
 * Probes the processes below a given one and judges them by parent, arguments and start. The
 * predicates at the top look only at argument lists. The functions in `unix` take child ids from
 * `imp::children`, then read the child's own record and drop it when its parent is no longer the
 * one asked about, since processes come and go between reads. `launched_shell` stops at the first
 * match, `shell_child_at` recurses through shells, and `descendant_programs` walks level by level.
 */
#include "shared/process_tree/process_tree.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace process_tree {

namespace {

std::string_view last_piece(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_shell_name(std::string_view name) {
  return std::any_of(std::begin(shell_names), std::end(shell_names),
                     [&](const char* shell) { return name == shell; });
}

}  // namespace

bool is_interactive_shell(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  // The folder goes first, then the dashes: "/usr/bin/bash" gives "bash", and a login shell's
  // "-zsh" gives "zsh".
  std::string_view program = last_piece(arguments.front());
  while (!program.empty() && program.front() == '-') program.remove_prefix(1);
  if (!is_shell_name(program)) return false;
  return std::all_of(arguments.begin() + 1, arguments.end(), [](const std::string& arg) {
    return !arg.empty() && arg.front() == '-' && arg != "-c" && arg.rfind("--command", 0) != 0;
  });
}

bool ssh_is_interactive(const std::vector<std::string>& arguments) {
  constexpr std::string_view no_shell = "NTWfGVQ";
  constexpr std::string_view with_value = "BbcDEeFIiJLlmOoPpQRSWw";
  int positional = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg.empty() || arg.front() != '-') {
      ++positional;
      continue;
    }
    // Letters may be bundled, and the first that takes a value ends the bundle: in "-p22" the rest
    // is the value, after "-vp" it is the next argument, skipped so that it does not count as
    // positional. Thus "-p 22 host" leaves one positional argument, while "host ls" has two.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      char letter = arg[j];
      if (no_shell.find(letter) != std::string_view::npos) return false;
      if (with_value.find(letter) != std::string_view::npos) {
        if (j + 1 == arg.size()) ++i;  // the value is the next argument
        break;
      }
    }
  }
  return positional == 1;
}

bool is_launched_shell(const std::vector<std::string>& arguments) {
  if (is_interactive_shell(arguments)) return true;
  if (arguments.empty() || last_piece(arguments.front()) != "ssh") return false;
  return ssh_is_interactive({arguments.begin() + 1, arguments.end()});
}

void enable_iutf8(int master_fd) {
  termios attributes{};
  if (::tcgetattr(master_fd, &attributes) != 0) return;
  attributes.c_iflag |= IUTF8;
  ::tcsetattr(master_fd, TCSANOW, &attributes);
}

bool new_session_pre_exec() {
  ::setsid();
  return true;
}

namespace unix {

std::optional<Pid> launched_shell(Pid pid) {
  std::optional<std::optional<std::string>> own;  // read once a child looks like a shell
  for (Pid child : imp::children(pid)) {
    auto info = bsd_info(child);
    if (!info || info->ppid != pid) continue;
    // Read before the arguments and compared again after them: an unchanged vector shows that no
    // exec came between, so the arguments belong to this program.
    const auto image = imp::auxiliary_vector(child);
    auto args = imp::arguments(child);
    if (!args || !is_launched_shell(*args)) continue;
    // A fork that has not run a program of its own (a subshell, or a child
    // between fork and exec) shows its parent's arguments, which say
    // nothing of what it runs. One that ran a program while its arguments
    // were read is looked at again by the next probe.
    if (image) {
      if (!own) own = imp::auxiliary_vector(pid);
      if (image == *own || imp::auxiliary_vector(child) != image) continue;
    }
    return child;
  }
  return std::nullopt;
}

ShellChildState shell_child_at(Pid pid, std::optional<std::chrono::system_clock::time_point> since,
                               unsigned depth) {
  std::vector<Pid> kids;
  for (Pid child : imp::children(pid)) {
    auto info = bsd_info(child);
    if (!info || info->ppid != pid) continue;
    if (since && start_time(*info) < *since) continue;
    kids.push_back(child);
  }
  if (kids.empty()) return ShellChildState::none;
  // With no depth left the children are not examined, so even an idle shell counts as a program.
  if (depth == 0) return ShellChildState::program;
  for (Pid child : kids) {
    auto args = imp::arguments(child);
    // A child whose arguments cannot be read counts as a program.
    if (!args || !is_interactive_shell(*args)) return ShellChildState::program;
  }
  for (Pid child : kids) {
    if (shell_child_at(child, std::nullopt, depth - 1) == ShellChildState::program) {
      return ShellChildState::program;
    }
  }
  return ShellChildState::only_shells;
}

std::vector<std::string> descendant_programs(Pid pid) {
  constexpr int max_levels = 32;
  std::vector<std::string> names;
  // Holds the root from the start, so a reused id can neither list a process twice nor send the
  // walk round in a loop.
  std::unordered_set<Pid> seen{pid};
  std::vector<Pid> level{pid};
  for (int depth = 0; depth < max_levels && !level.empty(); ++depth) {
    std::vector<Pid> next;
    for (Pid parent : level) {
      for (Pid child : imp::children(parent)) {
        auto identity = imp::short_identity(child);
        if (!identity || identity->ppid != parent || !seen.insert(child).second) continue;
        std::string name = identity->name;
        if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
          names.push_back(name);
        }
        // A child whose name is empty or already listed is still followed, since its own children
        // may be new.
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return names;
}

}  // namespace unix
}  // namespace process_tree
