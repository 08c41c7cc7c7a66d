// DesktopStore operations on the saved projects and their order.
#include <algorithm>
#include <set>

#include "shared/models/path_key.hpp"
#include "shared/path_utils/path_utils.hpp"
#include "shared/store/desktop_store.hpp"

namespace store {

// Two paths with equal keys count as one folder. The prefix goes first, so the verbatim and plain
// spellings of a path do not differ by it.
std::string folder_key(std::string_view path) {
  return models::path_key(path_utils::strip_windows_verbatim_prefix(path));
}

// Sorts the projects by `order` and appends those it leaves out in their present order. With
// projects a, b, c and order b, x, a, the projects become b, a, c and the stored order b, x, a, c:
// the unknown x is kept in the order only.
void DesktopStore::apply_order(std::span<const std::string> order) {
  std::vector<models::Project> rest = std::move(state_.projects);
  std::vector<models::Project> taken;
  for (const std::string& id : order) {
    auto it = std::find_if(rest.begin(), rest.end(),
                           [&](const models::Project& p) { return p.id == id; });
    if (it == rest.end()) continue;
    taken.push_back(std::move(*it));
    rest.erase(it);
  }
  state_.project_order.assign(order.begin(), order.end());
  for (models::Project& project : rest) {
    state_.project_order.push_back(project.id);
    taken.push_back(std::move(project));
  }
  state_.projects = std::move(taken);
}

base::Result<void> DesktopStore::save_project(models::Project project,
                                              std::span<const std::string> order) {
  const std::string key = folder_key(project.path);
  // The project's own id is skipped, so saving it again with its folder unchanged is no clash. The
  // check runs before any change, so a refusal leaves the state as it was.
  for (const auto& stored : state_.projects) {
    if (stored.id != project.id && folder_key(stored.path) == key) {
      return base::fail("A project already exists for this folder.");
    }
  }
  auto same = std::find_if(state_.projects.begin(), state_.projects.end(),
                           [&](const models::Project& p) { return p.id == project.id; });
  if (same != state_.projects.end()) {
    *same = std::move(project);
  } else {
    state_.projects.push_back(std::move(project));
  }
  apply_order(order);
  return save();
}

// With a and b saved, the order b, x, a is accepted; b alone and b, a, b are refused, both before
// anything changes. If the save itself fails, the new order stays in memory.
base::Result<void> DesktopStore::reorder_projects(std::span<const std::string> order) {
  std::set<std::string_view> named;
  for (const std::string& id : order) {
    if (!named.insert(id).second) return base::fail("Project order repeats a project.");
  }
  for (const auto& project : state_.projects) {
    if (!named.contains(project.id)) {
      return base::fail("Project order does not match the saved projects.");
    }
  }
  apply_order(order);
  return save();
}

base::Result<void> DesktopStore::remove_project(std::string_view id) {
  // The id stays in project_order, which may name projects that are not saved. An unknown id
  // removes nothing, but the file is still written.
  std::erase_if(state_.projects, [&](const models::Project& p) { return p.id == id; });
  return save();
}

}  // namespace store
