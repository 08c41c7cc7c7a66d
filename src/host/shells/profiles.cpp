// The shells this computer offers.
#include <sys/stat.h>

#include <cstdlib>

#include "host/shells/shells.hpp"
#include "shared/host_files/text.hpp"

namespace shells {
namespace {

// stat follows symbolic links, so a link that leads to a shell's file counts; a folder, a dangling
// link or a missing path gives false.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Both fish rows share one id, so the order of the rows decides which executable is offered when
// both exist.
const std::vector<BuiltIn>& built_in_shells() {
  // fish is packaged in /usr/bin and built by hand into /usr/local/bin; the
  // hand-built one comes first, as it does on the PATH.
  static const std::vector<BuiltIn> table = {
      {"zsh", "Zsh", "/bin/zsh"},
      {"bash", "Bash", "/bin/bash"},
      {"fish", "Fish", "/usr/local/bin/fish"},
      {"fish", "Fish", "/usr/bin/fish"},
  };
  return table;
}

models::ShellProfile profile(std::string_view id, std::string_view name,
                             std::string_view executable,
                             const std::vector<std::string_view>& args) {
  models::ShellProfile out;
  out.id = std::string(id);
  out.name = std::string(name);
  out.executable = std::string(executable);
  for (std::string_view arg : args) out.args.emplace_back(arg);
  return out;
}

std::vector<models::ShellProfile> available_profiles() {
  // getenv gives null when SHELL is unset; that becomes nullopt here, because a std::string cannot
  // be built from null.
  const char* shell = std::getenv("SHELL");
  return available_profiles(shell ? std::optional<std::string>(shell) : std::nullopt,
                            built_in_shells());
}

std::vector<models::ShellProfile> available_profiles(const std::optional<std::string>& shell_env,
                                                     const std::vector<BuiltIn>& table) {
  std::vector<models::ShellProfile> profiles;
  // Compares ids, not paths: with $SHELL at /opt/bin/zsh the id "zsh" is taken, so the /bin/zsh
  // row is not offered as well.
  auto has = [&](std::string_view id) {
    for (const auto& p : profiles) {
      if (p.id == id) return true;
    }
    return false;
  };
  // A $SHELL that names no regular file is passed over, and the table alone then fills the list.
  if (shell_env && is_regular_file(*shell_env)) {
    const std::filesystem::path path(*shell_env);
    std::string id = path.has_filename() ? host_files::path_text(path.filename()) : "shell";
    std::string name = id;
    // A shell the table does not know keeps its file name as its name: /usr/bin/nu gets both id
    // and name "nu".
    for (const BuiltIn& row : table) {
      if (id == row.id) {
        name = row.name;
        break;
      }
    }
    profiles.push_back(profile(id, name, *shell_env, {"-l"}));
  }
  for (const BuiltIn& row : table) {
    if (!has(row.id) && is_regular_file(row.executable)) {
      profiles.push_back(profile(row.id, row.name, row.executable, {"-l"}));
    }
  }
  // Added without looking at the disk, so callers can rely on a first element; unlike the others
  // it gets no "-l".
  if (profiles.empty()) profiles.push_back(profile("sh", "sh", "/bin/sh", {}));
  return profiles;
}

std::string kind_of(const models::ShellProfile& profile) {
  return profile.launcher ? profile.launcher->shell_id : profile.id;
}

}  // namespace shells
