// The user's projects as the host keeps them: looked up, opened, created for
// a folder, renamed, made persistent or temporary, their folder made again,
// reordered, and the one pinned while no desktop application shows windows.
// The projects themselves live in `Inner` under "desktop state"; this object
// owns no lock of its own and takes that one through `Core` for short,
// non-blocking stretches. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/models/project.hpp"

namespace core {
class Core;
}  // namespace core

namespace core::projects {

class Projects {
 public:
  explicit Projects(Core& core) : core_(core) {}
  Projects(const Projects&) = delete;
  Projects& operator=(const Projects&) = delete;

  // Opens the project's window, with a first terminal of `cols` x `rows`
  // when none of its sessions runs and its folder exists.
  base::Result<void> open_project(const std::string& id,
                                  const std::optional<std::string>& preferred, std::uint16_t cols,
                                  std::uint16_t rows);
  std::optional<std::string> project_path(const std::string& id);
  // A persistent project for the folder; the existing one when a project is
  // that folder already (a temporary one is made persistent, id and name
  // kept).
  base::Result<models::Project> create_persistent_project(const std::string& name,
                                                          const std::string& path);
  base::Result<models::Project> rename_project(const std::string& id, const std::string& name);
  base::Result<models::Project> set_project_persistence(const std::string& id, bool persistent);
  // Makes the project's folder again when it is missing.
  base::Result<models::Project> restore_project_folder(const std::string& id);
  // `ids` must name every shown project once.
  base::Result<void> reorder_projects(const std::vector<std::string>& ids);

  // Queries; each takes "desktop state" itself.
  std::optional<models::Project> project(const std::string& id);
  std::vector<models::Project> projects();
  // The project, or "Project not found.".
  base::Result<models::Project> require_project(const std::string& project_id);
  // The project that waits for a window while no desktop application runs.
  std::optional<std::string> pinned_project();
  void pin_project(std::string id);

 private:
  Core& core_;
};

}  // namespace core::projects
