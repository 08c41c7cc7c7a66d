/*
 * Works out base directories from the environment, with a fallback for a variable that is unset or
 * unusable. data_home() and config_home() build on home() and can be empty only when it is, while
 * user_temp_dir() falls back to temp_dir(), which always has an answer. Nothing is created or
 * cached, so each call reads the environment anew.
 */
#include "platform/dirs/dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::dirs {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> home() {
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
    return std::filesystem::path(value);
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives 0 with found left null, so both are checked. pw_dir points into
  // buffer and is copied into the path before that goes away.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  if (auto dir = home()) return *dir / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> config_home() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  if (auto dir = home()) return *dir / ".config";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto dir = absolute_env("TMPDIR")) return *dir;
  return "/tmp";
}

std::filesystem::path user_temp_dir() {
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) {
    // The variable can still name another user's directory after a change of user, so the owner is
    // compared too.
    struct stat status {};
    if (::stat(dir->c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::getuid()) {
      return *dir;
    }
  }
  return temp_dir();
}

}  // namespace platform::dirs
