// Keeping the user's shell startup files pointed at this executable: after
// an update or a move, the integration blocks that name another executable
// are rewritten; a file without a block is never given one.
#pragma once

#include <filesystem>
#include <string_view>

namespace host {

// With the home folder and this executable: when some startup file holds the
// block and some block names another executable, rewrites those blocks (and
// adds none to a file without one) and logs
// (category "shell-integration") "pointed {} file(s) at {}", or "could not
// update the startup files: {}". Otherwise does nothing.
void refresh_startup_files(const std::filesystem::path& home, std::string_view exe);

// The same for the user's home folder and the running executable; nothing
// when either is unknown.
void refresh_startup_files();

}  // namespace host
