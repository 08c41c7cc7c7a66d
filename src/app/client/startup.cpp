/*
 * Turns the command line into start-up state that other code later reads and consumes, and carries
 * the open windows across a relaunch through a small file. Each accessor holds the lock for its
 * own call only, so two calls in a row are not one atomic step. For the file, save_reopen stamps
 * the windows with the current time, and take_reopen deletes what it reads and checks that stamp.
 */
#include "app/client/startup.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shared/codec/codec.hpp"
#include "shared/paths/paths.hpp"

namespace client {

std::optional<std::string> value_after(std::span<const std::string> args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

Startup::Startup(std::span<const std::string> args) : shared_("startup") {
  shared_.lock()->focus_session = value_after(args, "--focus-session");
  if (auto from = value_after(args, "--relaunched-from")) {
    relaunched_ = true;
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(from->data(), from->data() + from->size(), pid);
    // The whole text must be digits: "412x" parses as 412 but stops before the x, so no pid is
    // stored, though relaunched_ stays true.
    if (error == std::errc() && end == from->data() + from->size()) relaunched_from_ = pid;
  }
  for (const std::string& arg : args) {
    if (arg == "--relaunched-for-host") relaunched_for_host_ = true;
  }
}

std::optional<std::string> Startup::focus_session() {
  return shared_.lock()->focus_session;
}

std::optional<std::string> Startup::take_focus_session() {
  auto shared = shared_.lock();
  std::optional<std::string> id = std::move(shared->focus_session);
  // A moved-from optional still holds a value, so without this reset a second take would return a
  // leftover string.
  shared->focus_session.reset();
  return id;
}

void Startup::set_focus_session(std::string id) {
  shared_.lock()->focus_session = std::move(id);
}

void Startup::clear_focus_session_if(const std::optional<std::string>& delivered) {
  auto shared = shared_.lock();
  if (shared->focus_session == delivered) shared->focus_session.reset();
}

void Startup::note_closing(const std::string& label) {
  shared_.lock()->closing.insert(label);
}

bool Startup::take_closing(const std::string& label) {
  // Looking up and forgetting happen in one erase under the lock, so one note answers true to one
  // caller only.
  return shared_.lock()->closing.erase(label) > 0;
}

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string write_reopen(const ReopenFile& file) {
  return codec::to_text(file);
}

std::optional<ReopenFile> read_reopen(std::string_view text) {
  auto file = codec::from_text<ReopenFile>(text);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::vector<desktop_pipe::ReopenWindow> take_reopen_in(const std::filesystem::path& dir,
                                                       std::int64_t now) {
  std::filesystem::path path = dir / reopen_file_name;
  std::optional<ReopenFile> file;
  {
    // The inner block closes the stream before the file is removed.
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      file = read_reopen(text.str());
    }
  }
  std::error_code ignored;
  // Removal comes before the checks, so a stale or unreadable file is cleared too.
  std::filesystem::remove(path, ignored);
  // Written at 1,000,000, the windows are still returned at 1,120,000 but not at 1,120,001.
  if (!file || now - file->written_at_ms > reopen_fresh_ms) return {};
  return std::move(file->windows);
}

std::vector<desktop_pipe::ReopenWindow> take_reopen() {
  auto dir = paths::local_dir();
  if (!dir) return {};
  return take_reopen_in(*dir, now_ms());
}

void save_reopen(const std::vector<desktop_pipe::ReopenWindow>& windows) {
  auto dir = paths::local_dir();
  if (!dir) return;
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  // Written beside the target so that the rename stays within one folder and replaces the old file
  // whole.
  std::filesystem::path tmp = *dir / "reopen.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << write_reopen(ReopenFile{now_ms(), windows});
    // A failed write returns before the rename and leaves any earlier reopen.json untouched.
    if (!out.flush()) return;
  }
  std::filesystem::rename(tmp, *dir / reopen_file_name, ignored);
}

}  // namespace client
