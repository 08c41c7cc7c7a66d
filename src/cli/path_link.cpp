#include "cli/path_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "cli/error.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/paths/paths.hpp"

namespace cli::path_link {
namespace {

using nlohmann::json;

constexpr std::string_view white_space = " \t\n\v\f\r";

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

bool is_ours(const fs::path& link, const fs::path& exe) {
  struct stat info {};
  if (::lstat(link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  // fs::path equality compares component by component, which also accepts
  // the exact text.
  return !error && target == exe;
}

bool writable_folder(const fs::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(folder.c_str(), W_OK) == 0;
}

// Deletes whatever stands at the path, a dangling link included. Every
// failure names the path it met: "Is a directory" alone says nothing of
// where.
base::Result<void> remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return base::fail("could not delete " + path.string() + ": " + errno_text(errno));
}

// A startup file to read and write: the file its link leads to when it is
// one.
fs::path startup_file_of(const fs::path& home, const char* name) {
  fs::path file = home / name;
  std::error_code error;
  if (fs::is_symlink(file, error)) {
    fs::path target = fs::read_symlink(file, error);
    if (!error) return target.is_absolute() ? target : home / target;
  }
  return file;
}

std::string read_or_empty(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// The text without its first block and the one newline after it; kept whole
// when the markers do not stand in order.
std::string without_block(const std::string& text) {
  const auto begin = text.find(begin_marker);
  const auto end = text.find(end_marker);
  if (begin == std::string::npos || end == std::string::npos || end <= begin) return text;
  auto cut_end = end + end_marker.size();
  if (cut_end < text.size() && text[cut_end] == '\n') ++cut_end;
  return text.substr(0, begin) + text.substr(cut_end);
}

std::optional<fs::path> first_link_folder(const std::vector<fs::path>& found) {
  if (found.empty()) return std::nullopt;
  return found.front().parent_path();
}

// The action's sentence, or the I/O error that ended it.
base::Result<std::string> act(PathAction action, const Places& places,
                              const std::vector<fs::path>& found) {
  switch (action) {
    case PathAction::status:
      if (!found.empty()) return found.front().string() + " links to this app.\n";
      return std::string("`quorvane` is not on the PATH; `quorvane path add` puts it there.\n");
    case PathAction::remove: {
      for (const fs::path& link : found) {
        if (auto removed = remove_entry(link); !removed) return std::move(removed).take_error();
      }
      if (auto block = update_path_block(places.home, std::nullopt); !block) {
        return std::move(block).take_error();
      }
      return std::string(found.empty() ? "`quorvane` was not linked to this app.\n"
                                       : "Took `quorvane` off the PATH.\n");
    }
    case PathAction::add:
      break;
  }
  if (!found.empty()) {
    if (auto block = update_path_block(places.home, first_link_folder(found)); !block) {
      return std::move(block).take_error();
    }
    return found.front().string() + " already links to this app.\n";
  }
  fs::path folder = places.home_folder();
  for (const fs::path& shared : places.shared_folders) {
    if (writable_folder(shared)) {
      folder = shared;
      break;
    }
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return base::fail("could not create " + folder.string() + ": " + error.message());
  const fs::path link = folder / std::string(link_name);
  if (auto removed = remove_entry(link); !removed) return std::move(removed).take_error();
  fs::create_symlink(places.exe, link, error);
  if (error) return base::fail("could not link " + link.string() + ": " + error.message());
  if (auto block = update_path_block(places.home, folder); !block) {
    return std::move(block).take_error();
  }
  return "Linked " + link.string() + " to this app; `quorvane` works in any new terminal.\n";
}

}  // namespace

std::optional<Places> Places::system() {
  auto home = paths::user_home();
  auto exe = host_files::current_exe();
  if (!home || !exe) return std::nullopt;
  // /usr/local/bin is on every user's PATH and is where an administrator's
  // own programs go, so it is preferred when this user may write there (the
  // Homebrew folders of other systems have no counterpart here). Otherwise the
  // home's ~/.local/bin, the per-user program folder that login shells
  // already put on the PATH once it exists.
  return Places{*home, *exe, {"/usr/local/bin"}};
}

std::vector<fs::path> Places::candidates() const {
  std::vector<fs::path> all = shared_folders;
  all.push_back(home_folder());
  return all;
}

std::vector<fs::path> links(const Places& places) {
  std::vector<fs::path> found;
  for (const fs::path& folder : places.candidates()) {
    fs::path link = folder / std::string(link_name);
    if (is_ours(link, places.exe)) found.push_back(std::move(link));
  }
  return found;
}

std::string path_block(const fs::path& folder) {
  std::string quoted;
  for (char c : folder.string()) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return std::string(begin_marker) + "\ncase \":$PATH:\" in *\":" + quoted +
         ":\"*) ;; *) export PATH=\"" + quoted + ":$PATH\";; esac\n" + std::string(end_marker) +
         "\n";
}

base::Result<void> update_path_block(const fs::path& home, const std::optional<fs::path>& folder) {
  // zsh reads .zshenv in every shell; bash reads .bashrc in every
  // interactive shell that is not a login shell, which is what a new
  // terminal window runs. A login shell's profile already adds ~/.local/bin
  // once it exists, but only at the next login.
  for (const char* name : path_block_files) {
    const fs::path file = startup_file_of(home, name);
    const std::string text = read_or_empty(file);
    std::string next = without_block(text);
    if (folder) next = path_block(*folder) + next;
    if (next == text) continue;
    auto written = next.find_first_not_of(white_space) == std::string::npos
                       ? remove_entry(file)
                       : host_files::replace_file_keeping_mode(file, next);
    if (!written) return written;
  }
  return {};
}

int run(PathAction action, bool json_output, const std::optional<Places>& places, CliOutput& out) {
  if (!places) {
    out.error_line("no home folder, or this app's path cannot be read");
    return exit_code::failed;
  }
  auto text = act(action, *places, links(*places));
  if (!text) {
    out.error_line(text.error());
    return exit_code::failed;
  }
  if (!json_output) {
    out.write(*text);
    return exit_code::done;
  }
  json found = json::array();
  for (const fs::path& link : links(*places)) found.push_back(link.string());
  std::string message = std::move(*text);
  message.pop_back();
  out.print_json(json{{"links", std::move(found)}, {"message", std::move(message)}});
  return exit_code::done;
}

}  // namespace cli::path_link
