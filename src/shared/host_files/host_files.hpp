// The runnable copy of the application that the terminal keeper runs from.
//
// The keeper is never started from the installed executable: the host keeps
// one copy per build under the "host" folder of the support folder, named
// after a fingerprint of the executable, and starts the keeper from it, so an
// update can replace the installation while the keeper keeps running. A copy
// is made once per build, atomically (a private temporary name renamed into
// place), and never rewritten while current; copies of other builds are
// deleted when nothing runs from them.
//
// An install tree stands in for an application bundle: the executable's
// folder is an install tree when it holds the desktop entry
// "com.quorvane.desktop.desktop"; the copy of a tree is the whole folder.
// A loose executable (a development build) is copied alone, as "quorvane".
//
// Plain blocking calls for any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/result.hpp"

namespace host_files {

namespace fs = std::filesystem;

// The file whose presence beside the executable makes its folder an install tree.
inline constexpr const char* tree_marker = "com.quorvane.desktop.desktop";

// What tells one version of a file from the next: a file replaced by a
// rename, or rewritten in place, has another stamp.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct HostCopyTarget {
  fs::path exe;              // where the copy's executable is (or will be)
  std::uint64_t length = 0;  // the running executable's length; a current copy has it
  FileStamp source;          // the executable whose bytes named the key; copies come from it
};

// The support folder, $XDG_DATA_HOME/com.quorvane.desktop; none without a home.
std::optional<fs::path> app_support_dir();

// The support folder's "host" folder.
std::optional<fs::path> host_copies_dir();

// The install tree holding `exe`, when its folder is one.
std::optional<fs::path> app_bundle_of(const fs::path& exe);

// The folder that holds a copy: the parent of the executable's tree, or the
// executable's folder when it is in none (for a copy: its key's folder).
fs::path copy_folder_of(const fs::path& exe);

// A copy is current when its executable exists, has an execute bit, has
// exactly `length` bytes and exactly the modification time of `running_exe`.
bool copy_is_current(const fs::path& copy_exe, const fs::path& running_exe, std::uint64_t length);

// The running executable (/proc/self/exe).
base::Result<fs::path> current_exe();

// The copy's place for the running executable, or for `running_exe` with the
// copies kept in `copies_dir`.
base::Result<HostCopyTarget> host_copy_target();
base::Result<HostCopyTarget> host_copy_target(const fs::path& running_exe,
                                              const fs::path& copies_dir);

// This build's copy path, computed once per process (or taken from an
// earlier `host_copy_target` of this executable); none when it cannot be.
const std::optional<fs::path>& own_host_exe();

// Makes sure the copy exists and is current. Two processes may do this at
// once: each works under its own temporary name and accepts the other's
// result when it is current. A failure leaves no temporary file or folder,
// and the temporary copies of processes that died while copying are removed.
// A copy is made only while the executable still has `target.source`'s
// stamp: one replaced or rewritten since would land under a key that is not
// its own, so that fails ("<exe> changed after its copy was named").
base::Result<void> ensure_host_copy(const HostCopyTarget& target);
base::Result<void> ensure_host_copy(const fs::path& running_exe, const HostCopyTarget& target);

// Starts `exe --terminal-keeper` in a new session, with null standard streams,
// its folder as working folder and QUORVANE_CRASH_REPORTS "1" or "0". The
// child is this process's (so a finished keeper can be reaped by the liveness
// check) but is never waited for here. Answers its process id.
//
// Where a systemd user manager answers, the keeper starts in a transient
// scope of its own (`systemd-run --user --scope`): in the background host's
// unit, or in a login session's scope, it would go with that group when the
// unit restarts or stops or the session closes, and every shell with it.
// Otherwise it starts as a plain child. `scope_available` is asked once per
// launch; the default runs `user_manager_gives_scopes`.
base::Result<pid_t> launch_terminal_keeper(const fs::path& exe, bool crash_reports);
base::Result<pid_t> launch_terminal_keeper(const fs::path& exe, bool crash_reports,
                                           const std::function<bool()>& scope_available);

// The keeper's command line: the copy with "--terminal-keeper", through
// `systemd-run --user --scope --quiet --collect --` when `in_scope`.
std::vector<std::string> keeper_command(const std::string& program, bool in_scope);

// Whether the user's service manager answers and makes scopes: a scope
// around `true` is made and collected. Bounded in time; false on any
// failure.
bool user_manager_gives_scopes();

// Deletes every entry of the copies folder except the folder `keep` runs
// from and the folder the running executable runs from; then the running
// executable's ".old" leftover. Failures are logged and the entry is kept.
void remove_stale_copies(const std::optional<fs::path>& keep);
void remove_stale_copies(const fs::path& copies_dir, const fs::path& running_exe,
                         const std::optional<fs::path>& keep);

}  // namespace host_files
