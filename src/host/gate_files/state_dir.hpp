// Where the gate keeps its state: the folder the host writes the gate's
// authorized keys and pairing windows into and hands to the gate at launch.
// Reads the environment afresh on every call and may be called from any
// thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "shared/base/result.hpp"

namespace gate_files {

inline constexpr const char* state_dir_variable = "QUORVANE_GATE_STATE_DIR";
inline constexpr std::string_view no_state_dir_error =
    "Could not determine the gate's state directory.";

// QUORVANE_GATE_STATE_DIR when it is set, else the folder "gate" in the data
// directory; the error above when neither names a folder. An empty variable
// names none: taken as it stands it would put the files into whatever folder
// the host happens to run in.
base::Result<std::filesystem::path> gate_dir();

// mkdir -p in which every folder made is private (0700): the files in it
// decide who may connect and pair. Folders that exist keep their mode (the
// variable may name a folder the user shares on purpose). The error is the
// system's reason.
base::Result<void> make_private_folders(const std::filesystem::path& folder);

}  // namespace gate_files
