// Moving entries to the Trash instead of deleting them, in the freedesktop
// layout every Linux file manager reads: the entry goes to files/ of a Trash
// folder and a .trashinfo file in info/ records where it came from and
// when, so it can be put back. Any thread; blocks on the file system only.
#pragma once

#include <filesystem>
#include <vector>

#include "shared/base/result.hpp"

namespace files {

// Moves every path to the Trash, in order. The home Trash
// ($XDG_DATA_HOME/Trash) takes entries on its own file system; an entry on
// another file system goes to the Trash at the top of that file system
// (.Trash/<uid> when an administrator made a shared .Trash, else
// .Trash-<uid>). A name already in the Trash is numbered ("a (2).txt"). An
// entry is never deleted instead. Errors: "Could not find {}" when a path is
// missing, checked for all paths before anything moves; "Could not move {}
// to the Trash: {}" with the reason, stopping the run (entries moved before
// stay in the Trash).
base::Result<void> move_to_trash(const std::vector<std::filesystem::path>& paths);

}  // namespace files
