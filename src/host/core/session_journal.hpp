// With sync debug on, every session's output is also kept in a file of its
// own, to compare what the host stored with what a viewer showed. The file
// holds all a shell printed (passwords typed at a visible prompt, tokens), so
// it lives in the user's private directory, is readable by the user alone,
// is never reached through a symbolic link and is rotated like the sync log.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace core {

// "quorvane-journal-<id>.log" in the private per-user directory; none when
// that directory cannot be had or the id could name another file.
std::optional<std::filesystem::path> session_journal_path(std::string_view session_id);

// Appends the text; failures are ignored.
void append_session_journal(std::string_view session_id, std::string_view text);

}  // namespace core
