// Each operation reads its record, calls Core and turns the outcome into
// the answer; no state is kept here.
#include "host/desktop_ops/projects.hpp"

#include <filesystem>
#include <tuple>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/windows/windows.hpp"
#include "host/desktop_ops/group.hpp"
#include "host/desktop_ops/project_records.hpp"
#include "shared/codec/codec.hpp"
#include "shared/ipc/utf8.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/project.hpp"
#include "shared/models/snapshot.hpp"

namespace desktop_ops::projects {

namespace op {
QUORVANE_DESKTOP_OP(GetState, "get_state", NoArgs, inline_lane);
// Both may wait for the application to build a window.
QUORVANE_DESKTOP_OP(CreateProjectAt, "create_project_at", Folder, blocking);
QUORVANE_DESKTOP_OP(RenameProject, "rename_project", Rename, inline_lane);
QUORVANE_DESKTOP_OP(RemoveProject, "remove_project", ProjectId, inline_lane);
QUORVANE_DESKTOP_OP(SetProjectPersistent, "set_project_persistent", Persistent, inline_lane);
QUORVANE_DESKTOP_OP(OpenProject, "open_project", Open, blocking);
QUORVANE_DESKTOP_OP(RestoreProjectFolder, "restore_project_folder", ProjectId, inline_lane);
QUORVANE_DESKTOP_OP(ReorderProjects, "reorder_projects", Order, inline_lane);
QUORVANE_DESKTOP_OP(ProjectFolder, "project_folder", ProjectId, inline_lane);

using All =
    std::tuple<GetState, CreateProjectAt, RenameProject, RemoveProject, SetProjectPersistent,
               OpenProject, RestoreProjectFolder, ReorderProjects, ProjectFolder>;
}  // namespace op

namespace {

// For operations whose result the window needs: the value is written out as JSON, or the error
// text is passed on. done() below is for those that have nothing to return.
template <class T>
Outcome answer(base::Result<T> result) {
  if (!result) return std::move(result).take_error();
  return codec::to_json_tree(*result);
}

Outcome done(base::Result<void> result) {
  if (!result) return std::move(result).take_error();
  return codec::JsonTree();
}

// The folder's own name, or "Project" for a root or a name that is not
// UTF-8.
std::string project_name(const std::string& path) {
  // "/srv/app" gives "app". "/srv/app/" has an empty last part, so the parent, "/srv/app", is
  // asked and gives "app" too. For "/" both are empty and the name becomes "Project". A name with
  // bytes that are not UTF-8 is replaced as a whole, not repaired.
  std::filesystem::path folder(path);
  std::string name = folder.filename().string();
  if (name.empty()) name = folder.parent_path().filename().string();
  if (name.empty() || name == "/" || !ipc::valid_utf8(name)) return "Project";
  return name;
}

// Made for one run() call and holding only references to its arguments. The label names the
// calling window and matters to get_state and open_project.
struct Handlers {
  Services& services;
  const std::string& label;

  core::Core& core() { return *services.core; }

  Outcome operator()(op::GetState, NoArgs) {
    return codec::to_json_tree(core().state_for_window(label));
  }
  // Works in steps: the project, a session in it, then its window. The first step that fails ends
  // the operation with its error, and nothing here undoes the steps before it.
  Outcome operator()(op::CreateProjectAt, Folder a) {
    auto project = core().projects().create_persistent_project(project_name(a.path), a.path);
    if (!project) return std::move(project).take_error();
    bool has_session = false;
    // Looks through the sessions after the project is there, as its id is needed for the
    // comparison. A project that already has a session gets no second one, and the call's cols and
    // rows then go unused.
    for (const auto& session : core().snapshot().sessions) {
      has_session = has_session || session.project_id == project->id;
    }
    if (!has_session) {
      // No shell is named here, unlike the session operations' Create record, which can carry one.
      auto created =
          core().create_session(project->id, std::nullopt, core::GridSize{a.cols, a.rows});
      if (!created) return std::move(created).take_error();
    }
    auto window = core().windows().ensure_project_window(project->id, true, std::nullopt,
                                                         models::ProjectOrigin::user);
    if (!window) return std::move(window).take_error();
    // The answer is the project as the first step returned it; it is not read again after the
    // session and window were made.
    return codec::to_json_tree(*project);
  }
  Outcome operator()(op::RenameProject, Rename a) {
    return answer(core().projects().rename_project(a.project_id, a.name));
  }
  // Removing is the same Core call as set_project_persistent with false. The difference is the
  // answer: null here, the call's result there.
  Outcome operator()(op::RemoveProject, ProjectId a) {
    auto removed = core().projects().set_project_persistence(a.project_id, false);
    if (!removed) return std::move(removed).take_error();
    return codec::JsonTree();
  }
  Outcome operator()(op::SetProjectPersistent, Persistent a) {
    return answer(core().projects().set_project_persistence(a.project_id, a.persistent));
  }
  // The window's label goes along with the id, so Core knows which window asked; the size comes
  // from the record.
  Outcome operator()(op::OpenProject, Open a) {
    return done(core().projects().open_project(a.project_id, label, a.cols, a.rows));
  }
  Outcome operator()(op::RestoreProjectFolder, ProjectId a) {
    return answer(core().projects().restore_project_folder(a.project_id));
  }
  Outcome operator()(op::ReorderProjects, Order a) {
    return done(core().projects().reorder_projects(a.project_ids));
  }
  Outcome operator()(op::ProjectFolder, ProjectId a) {
    // No path is the only failure here, and Core gives no text for it, so the message is written
    // in place.
    auto path = core().projects().project_path(a.project_id);
    if (!path) return base::fail("Project not found.");
    return codec::to_json_tree(*path);
  }
};

}  // namespace

std::optional<Lane> kind(std::string_view name) {
  return group_lane<op::All>(name);
}

std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args) {
  // The handlers borrow services and label, which therefore have to outlive this call. Arguments
  // are read inside run_group, after the name has matched, so a handler never sees a record that
  // failed to read.
  Handlers handlers{services, label};
  return run_group<op::All>(handlers, name, args);
}

}  // namespace desktop_ops::projects
