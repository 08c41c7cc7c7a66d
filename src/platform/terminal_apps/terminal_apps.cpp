/*
 * Finds an installed terminal program and starts it with a command to run inside. A fixed table
 * pairs each program with the arguments that go before the command, the search walks the PATH
 * folders and then the user's own, and the start runs the joined command line detached. The steps
 * share no mutable state: the caller carries each result to the next.
 */
#include "platform/terminal_apps/terminal_apps.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/dirs/dirs.hpp"
#include "platform/posix/spawn.hpp"

namespace platform::terminal_apps {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 1> dash_e{"-e"};
constexpr std::array<std::string_view, 1> dash_x{"-x"};
constexpr std::array<std::string_view, 1> double_dash{"--"};
constexpr std::array<std::string_view, 2> start_double_dash{"start", "--"};

// Each row with the way its own manual page gives to run a command.
constexpr std::array<Known, 9> table{{
    {"terminal", "Terminal", "x-terminal-emulator", dash_e},
    {"gnome-terminal", "GNOME Terminal", "gnome-terminal", double_dash},
    {"konsole", "Konsole", "konsole", dash_e},
    {"xfce4-terminal", "Xfce Terminal", "xfce4-terminal", dash_x},
    {"ghostty", "Ghostty", "ghostty", dash_e},
    {"wezterm", "WezTerm", "wezterm", start_double_dash},
    {"kitty", "kitty", "kitty", {}},
    {"alacritty", "Alacritty", "alacritty", dash_e},
    {"xterm", "XTerm", "xterm", dash_e},
}};

// confstr answers the size it needs, terminator included, so a value above 256 means the text was
// cut, and 0 that there is none; both take the fixed path.
std::string default_path() {
  char buffer[256];
  const std::size_t n = ::confstr(_CS_PATH, buffer, sizeof buffer);
  return n > 0 && n <= sizeof buffer ? buffer : "/bin:/usr/bin";
}

}  // namespace

std::span<const Known> known() {
  return table;
}

// Empty entries are skipped, not read as the current folder: "/usr/bin::/bin:" gives /usr/bin and
// /bin. The home folder goes last, so it never overrides a PATH entry.
std::vector<fs::path> search_folders(std::string_view path_variable,
                                     const std::optional<fs::path>& home) {
  std::vector<fs::path> folders;
  for (;;) {
    const auto colon = path_variable.find(':');
    if (const auto entry = path_variable.substr(0, colon); !entry.empty()) {
      folders.emplace_back(entry);
    }
    if (colon == std::string_view::npos) break;
    path_variable.remove_prefix(colon + 1);
  }
  if (home) {
    fs::path own = *home / ".local" / "bin";
    if (std::find(folders.begin(), folders.end(), own) == folders.end()) {
      folders.push_back(std::move(own));
    }
  }
  return folders;
}

std::vector<fs::path> search_folders() {
  const char* path = std::getenv("PATH");
  // Only an unset PATH gets the default; one set but empty leaves just the home folder.
  return search_folders(path != nullptr ? std::string(path) : default_path(), dirs::home());
}

std::optional<fs::path> find_in(std::string_view executable, std::span<const fs::path> folders) {
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / executable;
    std::error_code error;
    // The file type is checked too, since access with X_OK also succeeds on a folder that may be
    // entered. The error code keeps a missing folder from throwing, so the search moves on.
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::string> command_line(const Known& app, const fs::path& program,
                                      std::span<const std::string> words) {
  std::vector<std::string> command{program.string()};
  for (std::string_view argument : app.arguments) command.emplace_back(argument);
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

// `command` must not be empty: the failure path reads its first element. Success means the program
// was exec'd, not that a window appeared.
base::Result<void> start(const std::vector<std::string>& command) {
  posix::SpawnOptions options;
  options.argv = command;
  options.in = posix::Stream::null();
  options.out = posix::Stream::null();
  options.err = posix::Stream::null();
  options.new_session = true;
  options.detached = true;
  auto started = posix::spawn(options);
  if (!started) {
    // The starter's own words lead its message; the reason is what follows.
    const std::string preamble = "could not start " + command.front() + ": ";
    // "could not start xterm: Permission denied" is cut to "Permission denied"; "could not find
    // xterm on the PATH" lacks the preamble and passes whole.
    const std::string& error = started.error();
    return base::fail(error.starts_with(preamble) ? error.substr(preamble.size()) : error);
  }
  return {};
}

}  // namespace platform::terminal_apps
