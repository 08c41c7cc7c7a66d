// Where the host keeps its data, and the user's home folder. Each call reads
// the environment afresh, keeps no state, creates nothing and may be called
// from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace paths {

// The state file's name in the data directory.
inline constexpr const char* state_file_name = "quorvane.json";

// The data directory, which holds the state file: QUORVANE_DATA_DIR exactly as
// set (an empty value counts, "~" is not expanded), else local_dir().
std::optional<std::filesystem::path> app_data_dir();

// The application's support folder, $XDG_DATA_HOME/com.quorvane.desktop
// (XDG_DATA_HOME defaulting to ~/.local/share); the data-directory override
// does not apply. None when no home folder is known.
std::optional<std::filesystem::path> local_dir();

// The user's home folder: USERPROFILE when set, else HOME when set (values as
// they stand, empty ones included), else none.
std::optional<std::filesystem::path> user_home();

}  // namespace paths
