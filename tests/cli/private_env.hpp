// A private environment for commands that touch the user's files: a fresh
// temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR (0700),
// QUORVANE_DATA_DIR and a PATH of the test's choosing, set for this process
// and the executables it starts, and put back as they were afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace cli_test {

namespace fs = std::filesystem;

class PrivateEnv {
 public:
  PrivateEnv() {
    fs::create_directories(home());
    fs::create_directories(root_ / "runtime");
    ::chmod((root_ / "runtime").c_str(), 0700);
    set("HOME", home());
    set("XDG_CONFIG_HOME", home() / ".config");
    set("XDG_DATA_HOME", home() / ".local" / "share");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
    set("TMPDIR", root_);
    set("QUORVANE_DATA_DIR", data_dir());
    set("PATH", "/usr/bin:/bin");
    unset("USERPROFILE");
  }
  ~PrivateEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  PrivateEnv(const PrivateEnv&) = delete;
  PrivateEnv& operator=(const PrivateEnv&) = delete;

  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return root_ / "data"; }
  fs::path state_file() const { return data_dir() / "quorvane.json"; }
  fs::path unit_file() const {
    return home() / ".config" / "systemd" / "user" / "com.quorvane.desktop.background.service";
  }

  // The user to run the executable as so that it cannot write to
  // /usr/local/bin and links into the private home instead: "nobody" (made
  // owner of the private folders) when this is root, none when this user
  // may write there, else this user.
  std::optional<std::optional<uid_t>> user_barred_from_usr_local_bin() const {
    constexpr uid_t nobody = 65534;
    if (::geteuid() == 0) {
      if (::chown(root_.c_str(), nobody, nobody) != 0 ||
          ::chown(home().c_str(), nobody, nobody) != 0) {
        return std::nullopt;
      }
      return std::optional<uid_t>(nobody);
    }
    if (::access("/usr/local/bin", W_OK) == 0) return std::nullopt;
    return std::optional<uid_t>();
  }

  // The executable as `user` may start it: the built one for this user, else
  // one in the private folder, which that user owns. A checkout in a private
  // folder (a temporary one of mode 0700, say) is out of another user's reach.
  // A hard link costs nothing; across file systems it is a copy. None when
  // neither can be made.
  std::optional<fs::path> exe_for(std::optional<uid_t> user, const fs::path& built) const {
    if (!user) return built;
    const fs::path placed = root_ / "app" / built.filename();
    std::error_code error;
    fs::create_directories(placed.parent_path(), error);
    if (error) return std::nullopt;
    fs::create_hard_link(built, placed, error);
    if (error) {
      error.clear();
      fs::copy_file(built, placed, error);
    }
    if (error) return std::nullopt;
    return placed;
  }

  void set(const std::string& name, const fs::path& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = ::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  // Not in TMPDIR: other fixtures point it at folders that are gone by now.
  test_support::TempDir dir_{"quorvane-cmd", "/tmp"};
  const fs::path& root_ = dir_.path();
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace cli_test
