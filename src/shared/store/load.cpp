// DesktopStore::load and DesktopStore::save: reading the state file with its
// recoveries (a copy of an unreadable file kept aside, the older locations,
// a fresh state), folding in the older window-geometry file, bringing the
// host name and the projects into shape, and writing the result back.
#include <cstdlib>
#include <set>
#include <system_error>

#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/text.hpp"
#include "shared/path_utils/path_utils.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/durable.hpp"
#include "shared/store/host_name.hpp"

namespace store {

namespace fs = std::filesystem;

namespace {

// The state file's older locations, below %APPDATA%; read when the state file
// yields no document, never changed.
std::vector<fs::path> legacy_state_files() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata == nullptr) return {};
  return {fs::path(appdata) / "Quorvane" / "quorvane.json",
          fs::path(appdata) / "quorvane" / "quorvane.json"};
}

// The document in the state file: none when the file does not exist or does
// not parse (then its bytes are kept aside first). An unreadable file, or one
// that does not parse and cannot be kept aside, is an error: starting fresh
// would overwrite the host's identity, pairings and account binding.
base::Result<std::optional<StoredState>> read_state_file(const fs::path& path,
                                                         const LoadOptions& options) {
  auto bytes = durable::read(path);
  if (!bytes) return std::move(bytes).take_error();
  if (!*bytes) return std::optional<StoredState>();
  auto parsed = from_file_text(**bytes);
  if (parsed) return std::optional<StoredState>(std::move(*parsed));

  const std::int64_t now = (options.clock ? options.clock : base::system_clock())->unix_ms();
  auto kept = durable::keep_aside(path, **bytes, now);
  if (!kept) {
    return base::fail(debug::format("{} does not read ({}) and could not be kept aside: {}",
                                    path_utils::user_visible_path(path), parsed.error(),
                                    kept.error()));
  }
  debug::log(
      "store",
      debug::format("{} does not read ({}); starting from the defaults, the file is kept as {}",
                    path_utils::user_visible_path(path), parsed.error(),
                    path_utils::user_visible_path(*kept)));
  return std::optional<StoredState>();
}

std::optional<StoredState> read_legacy_state() {
  for (const fs::path& file : legacy_state_files()) {
    auto bytes = durable::read(file);
    if (!bytes || !*bytes) continue;
    if (auto parsed = from_file_text(**bytes)) return std::move(*parsed);
  }
  return std::nullopt;
}

std::optional<WindowGeometry> read_legacy_geometry(const fs::path& file) {
  auto bytes = durable::read(file);
  if (!bytes || !*bytes) return std::nullopt;
  auto geometry = window_geometry::from_file_text(**bytes);
  if (!geometry) return std::nullopt;
  return *geometry;
}

void canonicalise_project_paths(StoredState& state) {
  for (models::Project& project : state.projects) {
    std::string text = path_utils::strip_windows_verbatim_prefix(project.path);
    std::error_code ec;
    fs::path resolved = fs::canonical(fs::path(text), ec);
    if (ec) {
      // A folder that is gone keeps its text, without the trailing
      // separators that a canonical path never has.
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      project.path = std::move(text);
    } else {
      project.path = path_utils::user_visible_path(resolved);
    }
  }
}

void drop_duplicate_projects(StoredState& state) {
  std::set<std::string> keys;
  std::erase_if(state.projects, [&](const models::Project& project) {
    return !keys.insert(folder_key(project.path)).second;
  });
}

void complete_project_order(StoredState& state) {
  auto& order = state.project_order;
  if (order.empty()) {
    for (const auto& project : state.projects) order.push_back(project.id);
  }
  std::set<std::string> listed(order.begin(), order.end());
  for (const auto& project : state.projects) {
    if (listed.insert(project.id).second) order.push_back(project.id);
  }
}

}  // namespace

base::Result<DesktopStore> DesktopStore::load(const fs::path& path, const LoadOptions& options) {
  auto read = read_state_file(path, options);
  if (!read) return std::move(read).take_error();
  std::optional<StoredState> document = std::move(*read);
  if (!document) document = read_legacy_state();
  if (!document) document = StoredState::fresh();

  const fs::path legacy_geometry_file = path.parent_path() / window_geometry::legacy_file_name;
  const std::optional<WindowGeometry> legacy_geometry = read_legacy_geometry(legacy_geometry_file);
  if (legacy_geometry && !document->window_geometry) document->window_geometry = legacy_geometry;

  if (std::string name = host_name::computer_name();
      !models::text::trim_white_space(name).empty()) {
    document->host.name = std::move(name);
  }
  canonicalise_project_paths(*document);
  drop_duplicate_projects(*document);
  complete_project_order(*document);

  DesktopStore store(path, std::move(*document),
                     options.clock ? options.clock : base::system_clock());
  if (auto saved = store.save(); !saved) return std::move(saved).take_error();
  if (legacy_geometry) {
    std::error_code ignored;
    fs::remove(legacy_geometry_file, ignored);
  }
  return store;
}

base::Error unsaved_change(base::Error failed_save) {
  failed_save.message +=
      "; the change is in force but not saved, so it holds only until the host restarts";
  return failed_save;
}

base::Result<void> DesktopStore::save() {
  return durable::write(path_, to_file_text(state_));
}

std::string DesktopStore::now_text() const {
  return rfc3339(clock_->wall());
}

}  // namespace store
