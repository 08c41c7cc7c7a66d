// Shell integration: a block of shell code at the top of the user's login
// startup files that moves every interactive login shell of another terminal
// into a host session (`quorvane enter`) and exits the outer shell when that
// works. This module writes, updates, removes and reports the blocks. The
// user's own lines are kept byte for byte, and every file is replaced whole
// (a temporary file beside it, flushed, renamed over it, with the file's own
// mode), so a full disk or a kill never leaves a startup file cut short.
// Plain blocking calls, safe from any thread; nothing is kept in memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"
#include "shared/locks/mutex.hpp"

namespace shell_integration {

inline constexpr std::string_view start_marker = "# >>> quorvane >>>";
inline constexpr std::string_view end_marker = "# <<< quorvane <<<";

struct StartupFile {
  std::filesystem::path path;
  bool fish = false;
};

struct Installed {
  std::vector<std::filesystem::path> files;  // the startup files holding a block
  bool any = false;
  bool outdated = false;  // some block differs from the one this executable writes
};

struct Stripped {
  std::string text;
  bool found = false;
};

// What `status` reports: "available" (always true), "enabled", "files"
// (its JSON form is described below).
struct Status {
  bool available = true;
  bool enabled = false;
  std::vector<std::string> files;
};

// The startup files of a home folder, in order: ".zprofile"; the first of
// ".bash_profile", ".bash_login", ".profile" that exists (else
// ".bash_profile"); ".config/fish/conf.d/quorvane.fish" when ".config/fish"
// exists.
std::vector<StartupFile> files(const std::filesystem::path& home);

std::string block_for(bool fish, std::string_view exe);

// The text without its first block (and one line feed after the end marker).
// An end marker standing before the start marker is no block.
Stripped strip_block(std::string_view text);

// The file's bytes; empty when it does not exist; other errors are returned.
base::Result<std::string> read_rc_file(const std::filesystem::path& path);

// The startup files are one set: every change of them (`apply`, `repoint`,
// `set`) holds this lock from its first read to its last write, so two
// changes at once (the window's switch and the command line's, the host's
// start-up repoint) never leave some files on and some off, or write a text
// read before the other change.
locks::Mutex<std::monostate>& startup_files_lock();

// Puts the block at the top of every startup file (on) or takes it out (off:
// a file left with nothing but white space is deleted). Answers the files it
// changed; unchanged files are not rewritten. The first error ends the
// operation (files already changed stay changed).
base::Result<std::vector<std::filesystem::path>> apply(const std::filesystem::path& home,
                                                       std::string_view exe, bool on);

// Rewrites the block of every startup file that holds one so that it names
// this executable; a file without a block is left alone. Answers the files
// it changed; the first error ends the operation.
base::Result<std::vector<std::filesystem::path>> repoint(const std::filesystem::path& home,
                                                         std::string_view exe);

Installed installed(const std::filesystem::path& home, std::string_view exe);

// The running executable's path as text; none when it cannot be read.
std::optional<std::string> current_exe_text();

Status status();

// Switches integration on or off for the user's home and this executable:
// "no home folder", "this app's path cannot be read", or apply's error.
base::Result<void> set(bool on);

}  // namespace shell_integration

template <>
struct codec::Describe<shell_integration::Status> {
  using R = shell_integration::Status;
  static constexpr std::string_view name = "ShellIntegrationStatus";
  static constexpr auto fields = codec::Fields{
      codec::field("available", &R::available),
      codec::field("enabled", &R::enabled),
      codec::field("files", &R::files),
  };
};
