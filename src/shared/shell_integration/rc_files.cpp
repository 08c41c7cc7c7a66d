// Reading, changing and checking the startup files of a home folder.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

#include "platform/posix/fd.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/shell_integration/shell_integration.hpp"

namespace shell_integration {
namespace {

namespace fs = std::filesystem;

// Follows a chain of symbolic links, dangling ones included, so that a
// startup file kept elsewhere (a dotfiles folder) is changed where it lives
// and the link stays a link. A loop or an unreadable link keeps the path.
fs::path resolve_target(const fs::path& path) {
  fs::path current = path;
  // The limit of 40 hops is what ends a loop of links: after the last hop the path first given is
  // returned, not the link reached by then.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link is still followed, and a path
    // that does not exist ends the chain as the target to create.
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
    const fs::path link = fs::read_symlink(current, error);
    if (error) return path;
    // A relative link counts from the folder that holds it: .zprofile in the home folder linking
    // to dots/zprofile gives dots/zprofile under that home.
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return path;
}

bool only_white_space(std::string_view text) {
  for (char c : text) {
    // The cast is needed because isspace is undefined for negative values, which bytes of UTF-8
    // text can be where char is signed.
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

base::Result<void> write_file(const fs::path& target, std::string_view text) {
  // The folder of a new file (the fish conf.d) is made by the replace.
  return host_files::replace_file_keeping_mode(target, text);
}

}  // namespace

std::vector<StartupFile> files(const fs::path& home) {
  std::vector<StartupFile> out;
  out.push_back({home / ".zprofile", false});
  fs::path bash = home / ".bash_profile";
  // A bash login shell reads only the first of these that exists. A block in a later one would not
  // run, and a new .bash_profile would hide an existing .profile.
  for (const char* name : {".bash_profile", ".bash_login", ".profile"}) {
    std::error_code error;
    if (fs::exists(home / name, error)) {
      bash = home / name;
      break;
    }
  }
  out.push_back({bash, false});
  std::error_code error;
  if (fs::is_directory(home / ".config" / "fish", error)) {
    out.push_back({home / ".config" / "fish" / "conf.d" / "quorvane.fish", true});
  }
  return out;
}

base::Result<std::string> read_rc_file(const fs::path& path) {
  auto fail = [&](int error) {
    return base::fail("read " + path.string() + ": " + std::generic_category().message(error));
  };
  platform::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file reads as empty text, so switching on creates it and switching off finds
    // nothing to change.
    if (errno == ENOENT) return std::string();
    return fail(errno);
  }
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

namespace {

base::Result<std::vector<fs::path>> apply_blocks(const fs::path& home, std::string_view exe,
                                                 bool on, bool only_with_block) {
  // Held until the function returns, error returns included, so the choice of files and every read
  // and write below fall under one lock.
  auto held = startup_files_lock().lock();
  std::vector<fs::path> changed;
  for (const StartupFile& file : files(home)) {
    const fs::path target = resolve_target(file.path);
    auto text = read_rc_file(target);
    if (!text) return std::move(text).take_error();
    const Stripped stripped = strip_block(*text);
    if (only_with_block && !stripped.found) continue;
    if (on) {
      // The old block is taken out before the new one goes on top, so a block further down moves
      // up and a repeated run gives the same text and writes nothing.
      const std::string wanted = block_for(file.fish, exe) + stripped.text;
      if (wanted == *text) continue;
      if (auto written = write_file(target, wanted); !written)
        return std::move(written).take_error();
      // The path in the home folder is reported, not the link's target that was written.
      changed.push_back(file.path);
    } else {
      // This test comes before the white space one, so a blank file that held no block is not
      // deleted.
      if (stripped.text == *text) continue;
      if (only_white_space(stripped.text)) {
        std::error_code error;
        // For a linked startup file this deletes the file behind the link and leaves the link
        // dangling; switching on again follows it and creates the file in the same place.
        fs::remove(target, error);
        if (error) return base::fail("delete " + target.string() + ": " + error.message());
      } else if (auto written = write_file(target, stripped.text); !written) {
        return std::move(written).take_error();
      }
      changed.push_back(file.path);
    }
  }
  return changed;
}

}  // namespace

locks::Mutex<std::monostate>& startup_files_lock() {
  static locks::Mutex<std::monostate> lock{"shell startup files"};
  return lock;
}

base::Result<std::vector<fs::path>> apply(const fs::path& home, std::string_view exe, bool on) {
  return apply_blocks(home, exe, on, false);
}

base::Result<std::vector<fs::path>> repoint(const fs::path& home, std::string_view exe) {
  return apply_blocks(home, exe, true, true);
}

Installed installed(const fs::path& home, std::string_view exe) {
  Installed result;
  for (const StartupFile& file : files(home)) {
    // Opening the path follows links by itself, so resolve_target is not needed here. A file that
    // cannot be read counts as one without a block.
    auto read = read_rc_file(file.path);
    const std::string text = read ? std::move(*read) : std::string();
    if (!strip_block(text).found) continue;
    result.files.push_back(file.path);
    // The whole block is compared, so a different executable path and a change in the block's
    // wording both count as outdated.
    if (text.find(block_for(file.fish, exe)) == std::string::npos) result.outdated = true;
  }
  result.any = !result.files.empty();
  return result;
}

}  // namespace shell_integration
