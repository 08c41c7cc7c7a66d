/*
 * Checks launcher drafts and turns stored launchers into shell profiles. A draft passes through
 * validate_launcher, which returns a trimmed Launcher or the first failed check as a message for
 * the user. For listing, all_shells finds each launcher's base shell by id and passes it to
 * Launcher::profile. Nothing here changes stored state.
 */
#include "shared/store/launchers.hpp"

#include "shared/debug/format.hpp"
#include "shared/models/text.hpp"

namespace store {

namespace {
std::size_t char_count(std::string_view s) {
  // Counts decoded characters, not bytes, so a 64-letter name with accents is within the limit
  // though its UTF-8 is longer.
  return models::text::decode_lossy(s).size();
}
}  // namespace

models::ShellProfile Launcher::profile(const models::ShellProfile* base) const {
  models::ShellProfile p;
  p.id = id;
  p.name = name;
  // Without a base the executable and arguments keep their defaults, but the launcher spec still
  // names the shell it was saved with.
  if (base != nullptr) {
    p.executable = base->executable;
    p.args = base->args;
  }
  p.launcher = models::LauncherSpec{command, shell_id};
  return p;
}

base::Result<Launcher> validate_launcher(std::span<const models::ShellProfile> builtin_shells,
                                         const models::LauncherDraft& draft) {
  const std::string_view name = models::text::trim_white_space(draft.name);
  const std::string_view command = models::text::trim_white_space(draft.command);
  if (name.empty()) return base::fail("Give the launcher a name.");
  if (char_count(name) > launcher_name_limit) {
    return base::fail(debug::format("Keep the name to {} characters.", launcher_name_limit));
  }
  if (command.empty()) return base::fail("Enter the command the launcher runs.");
  if (char_count(command) > launcher_command_limit) {
    return base::fail(debug::format("Keep the command to {} characters.", launcher_command_limit));
  }
  if (command.find_first_of("\r\n") != std::string_view::npos) {
    return base::fail("Put the command on one line.");
  }
  bool shell_known = false;
  for (const auto& shell : builtin_shells) shell_known = shell_known || shell.id == draft.shell_id;
  if (!shell_known) return base::fail("Pick a shell this computer has.");
  std::string id = draft.id.value_or("");
  // Only the form of the id is checked. An empty id passes and stays empty in the result, which
  // marks a new launcher.
  if (!id.empty() && !id.starts_with(launcher_id_prefix)) {
    return base::fail("That launcher no longer exists.");
  }
  // The trimmed name and command are views into the draft, so they are copied here.
  return Launcher{std::move(id), std::string(name), std::string(command), draft.shell_id};
}

std::vector<models::ShellProfile> all_shells(std::span<const models::ShellProfile> builtin_shells,
                                             std::span<const Launcher> launchers) {
  std::vector<models::ShellProfile> shells(builtin_shells.begin(), builtin_shells.end());
  shells.reserve(builtin_shells.size() + launchers.size());
  for (const Launcher& launcher : launchers) {
    const models::ShellProfile* base = nullptr;
    for (const auto& shell : builtin_shells) {
      if (shell.id == launcher.shell_id) {
        // Points into the caller's span, not into the growing result. It stays null when the shell
        // is gone, and the launcher is listed all the same.
        base = &shell;
        break;
      }
    }
    shells.push_back(launcher.profile(base));
  }
  return shells;
}

}  // namespace store
