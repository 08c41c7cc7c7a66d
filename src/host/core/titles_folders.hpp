// What a session's output says about the tab: the window title a program
// set, and the folder the shell reports, which the tab follows into the
// project that covers it (cd-follow). The handler reads both from its output
// tail on every chunk; cd-follow itself runs after the handler released
// "desktop state". Internal to core.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/session.hpp"

namespace core {

// The last of `titles` (those of the session's output tail), when it differs
// from the tab's title byte for byte and the user has not named the tab.
std::optional<std::string> new_title(const ManagedSession& session,
                                     std::vector<std::string>& titles);

// The folder to follow: the last of `folders` (those of the session's output
// tail), when the shell reported a text other than the one it reported before
// (which is then remembered) and that text is not the tab's folder. Shells
// report the folder they were asked for (a path through a symbolic link),
// while the tab keeps the real one: comparing with the tab alone would start
// cd-follow on every chunk, so the shell's own text is compared first.
std::optional<std::string> folder_to_follow(ManagedSession& session,
                                            std::vector<std::string>& folders);

// Two folder texts name the same folder: equal byte for byte once trailing
// "/" are dropped (the root stays "/"). Letter case counts: these are
// different folders on this system.
bool same_folder(std::string_view a, std::string_view b);

}  // namespace core
