// The questions host operations ask of Inner: projects by id, by folder, in
// the user's order; shells by id. (Those about sessions are in
// session_ops.cpp, which compiles the session's headers.)
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/models/path_key.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/paths/canonical.hpp"
#include "shared/paths/paths.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/launchers.hpp"

namespace core::inner_state {

namespace fs = std::filesystem;

namespace {

// Counts the non-empty components, the root among them: "/home/me" gives "/", "home" and "me", so
// 3. A trailing slash adds an empty last part, which is skipped, so "/home/me/" is 3 too.
std::size_t depth_of(std::string_view path) {
  std::size_t depth = 0;
  for (const auto& part : fs::path(path)) {
    if (!part.empty()) ++depth;
  }
  return depth;
}

bool shows_project(const Inner& inner, std::string_view id) {
  return inner.windows.shows_project(id);
}

}  // namespace

// Looks at the disk on each call. The error_code overload does not throw, and a folder that cannot
// be examined counts as missing.
models::Project with_live_path(models::Project project) {
  std::error_code error;
  project.path_missing = !fs::is_directory(fs::path(project.path), error);
  return project;
}

// Stored projects are searched before temporary ones, so a stored one wins if both hold the id.
std::optional<models::Project> project_by_id(const Inner& inner, std::string_view id) {
  for (const auto& project : inner.store.state().projects) {
    if (project.id == id) return with_live_path(project);
  }
  if (auto it = inner.temporary_projects.find(std::string(id));
      it != inner.temporary_projects.end()) {
    return with_live_path(it->second);
  }
  return std::nullopt;
}

// Builds the list in three steps: gather, sort, then refresh path_missing, so that only projects
// that are listed cost a look at the disk.
std::vector<models::Project> public_projects(const Inner& inner) {
  std::vector<models::Project> list = inner.store.state().projects;
  std::unordered_set<std::string> keys;
  for (const auto& project : list) keys.insert(models::path_key(project.path));
  for (const auto& [id, project] : inner.temporary_projects) {
    // A temporary project on the same folder as a stored one is left out, so a folder does not
    // show twice.
    if (keys.count(models::path_key(project.path))) continue;
    // A temporary project is listed only while a session or a window uses it; otherwise it stays
    // in the map unseen.
    if (project_has_session(inner, id) || shows_project(inner, id)) list.push_back(project);
  }
  std::map<std::string, std::size_t> order;
  for (std::size_t i = 0; i < inner.project_order.size(); ++i) {
    // emplace keeps the first position if an id occurs twice in the order.
    order.emplace(inner.project_order[i], i);
  }
  auto position = [&](const std::string& id) {
    auto it = order.find(id);
    return it == order.end() ? SIZE_MAX : it->second;
  };
  // Ids outside the user's order share the last position and fall back to id order. With the order
  // b, a, the projects a, b, d, c come out as b, a, c, d.
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
    if (!order.empty()) {
      const auto pa = position(a.id), pb = position(b.id);
      if (pa != pb) return pa < pb;
    }
    return a.id < b.id;
  });
  for (auto& project : list) project = with_live_path(std::move(project));
  return list;
}

// Also weighs temporary projects that public_projects would hide. The copy returned carries
// path_missing as stored, not freshly checked.
std::optional<models::Project> covering_project(const Inner& inner, std::string_view path) {
  const models::Project* choice = nullptr;
  auto consider = [&](const models::Project& project) {
    if (!models::covers_path(project, path)) return;
    // Persistence is compared before depth: a persistent "/home/me" (3) beats a temporary
    // "/home/me/src/app" (5). On a full tie the one considered later wins.
    if (choice == nullptr || std::make_pair(project.persistent, depth_of(project.path)) >=
                                 std::make_pair(choice->persistent, depth_of(choice->path))) {
      choice = &project;
    }
  };
  for (const auto& project : inner.store.state().projects) consider(project);
  for (const auto& [id, project] : inner.temporary_projects) consider(project);
  if (choice == nullptr) return std::nullopt;
  return *choice;
}

// Unlike covering_project, this chooses among the listed projects only and measures by the length
// of the path key. On a tie the later one in list order wins.
std::optional<models::Project> project_for_directory(const Inner& inner, std::string_view path) {
  std::optional<models::Project> best;
  std::pair<bool, std::size_t> best_key{false, 0};
  for (const auto& project : public_projects(inner)) {
    if (!models::covers_path(project, path)) continue;
    const std::pair<bool, std::size_t> key{project.persistent,
                                           models::path_key(project.path).size()};
    if (!best || key >= best_key) {
      best = project;
      best_key = key;
    }
  }
  return best;
}

std::string project_name_for(std::string_view path) {
  const auto name = fs::path(path).filename().string();
  // The root "/" has no file name, so it gets the fixed name, as does a name that is not valid
  // UTF-8.
  if (name.empty() || !codec::utf8::is_valid(name)) return "Home";
  return name;
}

// Returns the project on exactly this folder, creating a temporary one if there is none. It fails
// when the path does not resolve to a directory.
base::Result<models::Project> project_at_folder(Inner& inner, std::string_view path) {
  auto folder = paths::canonical_directory(fs::path(path));
  if (!folder) return std::move(folder).take_error();
  std::string text;
  codec::utf8::append_lossy(text, folder->string());
  // The key is made from the canonical path, so different spellings of one folder find the same
  // project.
  const std::string key = models::path_key(text);
  for (const auto& project : inner.store.state().projects) {
    if (models::path_key(project.path) == key) return project;
  }
  for (const auto& [id, project] : inner.temporary_projects) {
    if (models::path_key(project.path) == key) return project;
  }
  models::Project project;
  project.id = "temporary-" + store::new_uuid_v4();
  project.name = project_name_for(text);
  project.path = text;
  // The map and the order are extended together; the new project goes behind those already in the
  // order.
  inner.temporary_projects.emplace(project.id, project);
  inner.project_order.push_back(project.id);
  return project;
}

base::Result<models::Project> ensure_covering_project(Inner& inner, std::string_view path) {
  // A folder inside an existing project reuses that project, so nothing is created for it.
  if (auto project = covering_project(inner, path)) return *project;
  return project_at_folder(inner, path);
}

// Asks for a project on the home folder itself, even when a wider project covers it; the current
// directory stands in when no home is known.
base::Result<models::Project> home_project(Inner& inner) {
  if (auto home = paths::user_home()) return project_at_folder(inner, home->string());
  std::error_code error;
  const auto here = fs::current_path(error);
  if (error) return base::fail(error.message());
  return project_at_folder(inner, here.string());
}

// Takes the first persistent project in the user's order, and creates one only when nothing covers
// the home or current folder.
base::Result<models::Project> startup_project(Inner& inner) {
  for (const auto& project : public_projects(inner)) {
    if (project.persistent) return project;
  }
  auto home = paths::user_home();
  std::error_code error;
  const fs::path folder = home ? *home : fs::current_path(error);
  if (!home && error) return base::fail(error.message());
  return ensure_covering_project(inner, folder.string());
}

std::vector<models::ShellProfile> all_shells(const Inner& inner) {
  return store::all_shells(inner.profiles, inner.store.state().launchers);
}

// No id means the default from the settings. An id that matches nothing falls back to the first
// profile instead of failing.
base::Result<models::ShellProfile> resolve_shell(const Inner& inner,
                                                 const std::optional<std::string>& id) {
  const std::string wanted = id ? *id : inner.store.state().settings.default_shell_id;
  // Kept in a local because found points into it until the return copies the profile.
  const auto shells = all_shells(inner);
  const models::ShellProfile* found = nullptr;
  for (const auto& profile : shells) {
    if (profile.id == wanted) {
      found = &profile;
      break;
    }
  }
  if (found == nullptr) {
    if (inner.profiles.empty()) return base::fail("No supported shell was found.");
    return inner.profiles.front();
  }
  if (found->launcher) {
    // A launcher needs its base shell among the profiles themselves; another launcher with that id
    // does not count.
    const bool available =
        std::any_of(inner.profiles.begin(), inner.profiles.end(),
                    [&](const auto& shell) { return shell.id == found->launcher->shell_id; });
    if (!available) {
      return base::fail(
          debug::format("The shell {} runs in is not available on this computer.", found->name));
    }
  }
  return *found;
}

}  // namespace core::inner_state
