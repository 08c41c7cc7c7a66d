// The user's launchers: a name and a one-line command that runs in one of
// the computer's shells, kept in the state file and offered to clients beside
// the built-in shells. The store operations that add, change and delete them
// are DesktopStore::save_launcher and DesktopStore::delete_launcher.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"
#include "shared/models/shell.hpp"

namespace store {

inline constexpr std::string_view launcher_id_prefix = "launcher-";
inline constexpr std::size_t launcher_name_limit = 64;
inline constexpr std::size_t launcher_command_limit = 2000;

struct Launcher {
  std::string id;  // "launcher-" and a version-4 UUID, made by the store; empty before
  std::string name;
  std::string command;
  std::string shell_id;  // the built-in shell the command runs in, as it was at saving

  // The shell profile offered for the launcher: its id and name, the base
  // shell's executable and arguments (none without a base), and a
  // LauncherSpec with its command and shell.
  models::ShellProfile profile(const models::ShellProfile* base) const;

  bool operator==(const Launcher&) const = default;
};

// Checks a draft against the built-in shells (launchers not included): name
// and command trimmed and within their limits, the command on one line, the
// shell one of `builtin_shells`, the id empty (a new launcher) or of the
// launcher form. Whether a launcher with that id is stored is for
// DesktopStore::save_launcher. Changes nothing.
base::Result<Launcher> validate_launcher(std::span<const models::ShellProfile> builtin_shells,
                                         const models::LauncherDraft& draft);

// The shells the host offers: the built-in profiles in their order, then one
// profile per launcher in stored order, each based on the first built-in
// profile whose id is the launcher's shell (no base when none is). The
// host's all_shells hands its state's lists to this.
std::vector<models::ShellProfile> all_shells(std::span<const models::ShellProfile> builtin_shells,
                                             std::span<const Launcher> launchers);

}  // namespace store

template <>
struct codec::Describe<store::Launcher> {
  using R = store::Launcher;
  static constexpr std::string_view name = "Launcher";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("command", &R::command),
      codec::field("shellId", &R::shell_id),
  };
};
