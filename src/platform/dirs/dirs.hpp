// Where the program keeps its files on Linux: the stand-ins for the support
// folder, the per-user temporary directory and the general temporary directory.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::dirs {

// $HOME, else the password database's home of the real user; none when
// neither is known.
std::optional<std::filesystem::path> home();

// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> data_home();

// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_home();

// The general temporary directory: $TMPDIR when set and absolute, else /tmp.
std::filesystem::path temp_dir();

// The per-user temporary directory: $XDG_RUNTIME_DIR when it is an absolute
// path of a directory owned by this user, else temp_dir().
std::filesystem::path user_temp_dir();

}  // namespace platform::dirs
