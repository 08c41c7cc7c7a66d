// The terminal applications of a Linux desktop that a session can be opened
// in, how each is found and how each is told to run a command. Every one is
// a program on the PATH (or in ~/.local/bin, where a user installs one of
// their own) that takes the command's words after its own arguments; the
// first row is the Debian alternative naming the user's chosen terminal.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/result.hpp"

namespace platform::terminal_apps {

// One terminal application this program can open.
struct Known {
  std::string_view id;          // the name a user gives, lower case
  std::string_view name;        // how it is shown
  std::string_view executable;  // the program's file name
  // Its arguments before the command's words.
  std::span<const std::string_view> arguments;
};

// The table, in the order the applications are offered.
std::span<const Known> known();

// The folders searched, in order: those of `path_variable` (empty entries
// skipped), then ".local/bin" in `home` when there is one and it is not
// among them already.
std::vector<std::filesystem::path> search_folders(std::string_view path_variable,
                                                  const std::optional<std::filesystem::path>& home);
// The same for this process: its PATH (the system's default when unset)
// and the user's home folder.
std::vector<std::filesystem::path> search_folders();

// The first folder's file of that name that is a regular file this user may
// run; none when no folder has one.
std::optional<std::filesystem::path> find_in(std::string_view executable,
                                             std::span<const std::filesystem::path> folders);

// The program followed by the application's arguments and the words.
std::vector<std::string> command_line(const Known& app, const std::filesystem::path& program,
                                      std::span<const std::string> words);

// Starts the command in a session of its own, with nothing on its standard
// streams, and does not wait for it (nor is it left to be reaped here). The
// error is the system's reason. Any thread.
base::Result<void> start(const std::vector<std::string>& command);

}  // namespace platform::terminal_apps
