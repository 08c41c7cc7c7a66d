/*
 * Resolves a terminal application's name in two steps, first against the table of known
 * applications, then against folders holding its executable, so an unknown name and a missing
 * program give different messages. Checking a name and opening a session share that lookup, while
 * listing walks the same table. Opening repeats the lookup itself, so it needs no earlier check.
 */
#include "host/open_in_terminal/open_in_terminal.hpp"

#include "shared/codec/sink.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/models/text.hpp"

namespace open_in_terminal {

namespace fs = std::filesystem;
namespace apps = platform::terminal_apps;

namespace {

std::string lower(std::string_view text) {
  return models::text::encode_utf8(models::text::to_lower(models::text::decode_lossy(text)));
}

// The result points into the known table and Found carries it on, so the table must outlive both.
const Known* known_by_name(std::string_view name) {
  const std::string wanted = lower(name);
  for (const Known& app : apps::known()) {
    // Only the shown name is lowered here, so a table id matches only if it is already lower case.
    if (app.id == wanted || lower(app.name) == wanted) return &app;
  }
  return nullptr;
}

}  // namespace

base::Result<Found> terminal_app_by_name(std::string_view name, std::span<const fs::path> folders) {
  const Known* app = known_by_name(name);
  if (app == nullptr) {
    std::string quoted;
    codec::append_quoted(quoted, name);
    return base::fail(quoted + " is not a terminal app this computer can open");
  }
  auto program = apps::find_in(app->executable, folders);
  if (!program) return base::fail(std::string(app->name) + " is not installed");
  return Found{app, *std::move(program)};
}

base::Result<Found> terminal_app_by_name(std::string_view name) {
  return terminal_app_by_name(name, apps::search_folders());
}

std::optional<std::string> check_terminal_app(std::string_view name) {
  auto found = terminal_app_by_name(name);
  if (found) return std::nullopt;
  return found.error();
}

std::vector<TerminalApp> installed(std::span<const fs::path> folders) {
  std::vector<TerminalApp> apps;
  for (const Known& app : apps::known()) {
    if (apps::find_in(app.executable, folders)) {
      apps.push_back({std::string(app.id), std::string(app.name)});
    }
  }
  return apps;
}

std::vector<TerminalApp> installed() {
  return installed(apps::search_folders());
}

// For "/opt/bin/quorvane" and session "s1" this gives "/opt/bin/quorvane", "attach", "s1"; the
// session id stays one word whatever it holds.
std::vector<std::string> attach_words(const std::optional<fs::path>& exe,
                                      const std::string& session_id) {
  std::string program = "quorvane";
  if (exe) program = models::text::encode_utf8(models::text::decode_lossy(exe->string()));
  return {program, "attach", session_id};
}

std::optional<std::string> open_terminal_app(std::string_view name, const std::string& session_id) {
  auto found = terminal_app_by_name(name);
  if (!found) return found.error();
  std::optional<fs::path> exe;
  // Failing to learn the executable's path is no error: exe stays empty and attach_words falls
  // back to the bare name.
  if (auto current = host_files::current_exe()) exe = *current;
  const auto words = attach_words(exe, session_id);
  auto started = apps::start(apps::command_line(*found->app, found->program, words));
  if (!started) return "could not open " + std::string(found->app->name) + ": " + started.error();
  return std::nullopt;
}

}  // namespace open_in_terminal
