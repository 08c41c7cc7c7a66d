// The user's projects: opened, created for a folder, renamed, made
// persistent or temporary, their folder made again, reordered. A change is
// made in `Inner`, stored where the project is persistent, and then shown to
// every window and client. A store that cannot write keeps the change in
// memory: it is shown all the same, and the write's error is returned.
#include "host/core/projects/projects.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/path_key.hpp"
#include "shared/models/project.hpp"
#include "shared/models/text.hpp"
#include "shared/paths/canonical.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::projects {

namespace {

namespace fs = std::filesystem;

// Works on project records in two stages. Inside `with_inner` a method finds the project, alters
// it and saves it; what the windows must learn is carried out of the block in locals, and
// retitling, the broadcast and the return of a save error follow once the block has ended.
// Persistent projects sit in the store and temporary ones in `temporary_projects`, so a change of
// persistence moves a record between the two under the same id. Methods that build on one another,
// as creating does on `set_project_persistence`, call each other outside the block, since the
// callee enters `with_inner` itself.
constexpr std::size_t project_name_limit = 100;

// A trimmed, non-empty name: at most 100 characters and no control
// character (both refused with the one message).
base::Result<void> check_project_name(std::string_view name) {
  // The limit counts decoded characters, not bytes: 100 letters "é" take 200 bytes in UTF-8 and
  // still pass, while 101 are refused.
  const std::u32string chars = models::text::decode_lossy(name);
  // Covers the control ranges 0x00 to 0x1F and 0x7F to 0x9F: a tab (0x09) or 0x85 is refused, a
  // space (0x20) or 0xA0 passes.
  const bool control = std::any_of(
      chars.begin(), chars.end(), [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
  if (chars.size() > project_name_limit || control) {
    return base::fail("Project name must be 100 characters or fewer.");
  }
  return {};
}

std::string optional_label(const std::optional<std::string>& label) {
  return label ? "Some(\"" + *label + "\")" : std::string("None");
}

// Asked after a failed save, to tell a store that kept the project in memory from one that did not
// take it at all. It compares the id alone, not the other fields.
bool is_stored(const store::DesktopStore& store, std::string_view id) {
  const auto& projects = store.state().projects;
  return std::any_of(projects.begin(), projects.end(),
                     [&](const models::Project& project) { return project.id == id; });
}

// What an operation that stored something answers: the value, or the
// store's error. `shown` says whether memory changed and must be broadcast.
struct Stored {
  // Starts as success, so a path that saves nothing has no error to return.
  base::Result<void> saved;
  bool shown = true;
};

}  // namespace

// The check for a running session comes first and the window last, so a project that needed a
// terminal already has one when its window is asked for.
base::Result<void> Projects::open_project(const std::string& id,
                                          const std::optional<std::string>& preferred,
                                          std::uint16_t cols, std::uint16_t rows) {
  if (debug::sync_debug()) {
    debug::sync_log("openwin", debug::format("open_project invoked project={} preferred={}", id,
                                             optional_label(preferred)));
  }
  bool missing = false;
  bool running = false;
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("open_project");
    // An id that matches no project leaves `missing` false, so the call goes on to
    // `create_session` below, and an error from there is what the caller gets.
    if (auto project = inner_state::project_by_id(inner, id)) missing = project->path_missing;
    for (const auto& [session_id, session] : *inner.sessions) {
      running =
          running || (session.session.project_id == id && session.session.status == "running");
    }
  });
  // With the folder missing, no terminal is started but the window is still opened. With a session
  // running, the window is opened on what is there, and `cols` and `rows` go unused.
  if (!running && !missing) {
    auto session = core_.create_session(id, std::nullopt, GridSize{cols, rows});
    if (!session) return std::move(session).take_error();
    core_.with_inner([&](Inner& inner) {
      auto scope = debug::enter_inner_scope("mark_auto_opened");
      // The session is looked up again by its id because the lock was free since it was created,
      // and it may be gone by now.
      if (auto it = inner.sessions->find(session->id); it != inner.sessions->end()) {
        it->second.auto_untouched = true;
      }
    });
  }
  auto window = core_.windows().ensure_project_window(id, true, preferred, ProjectOrigin::user);
  if (!window) return std::move(window).take_error();
  return {};
}

// Returns a copy of the path, so the caller can work with it after the lock is released.
std::optional<std::string> Projects::project_path(const std::string& id) {
  return core_.with_inner([&](Inner& inner) -> std::optional<std::string> {
    auto project = inner_state::project_by_id(inner, id);
    if (!project) return std::nullopt;
    return project->path;
  });
}

base::Result<models::Project> Projects::create_persistent_project(const std::string& name,
                                                                  const std::string& path) {
  // The folder is resolved before any comparison, and a path that cannot be resolved ends the call
  // before the lock is taken.
  auto folder = paths::canonical_directory(path);
  if (!folder) return std::move(folder).take_error();
  std::string folder_text;
  codec::utf8::append_lossy(folder_text, folder->native());
  const std::string trimmed(models::text::trim_white_space(name));
  // An empty name is no error here: "   " trims to nothing and the folder's name is used further
  // down, while "  api " becomes "api" and is checked.
  if (!trimmed.empty()) {
    if (auto checked = check_project_name(trimmed); !checked) {
      return std::move(checked).take_error();
    }
  }
  // Projects are matched by this key and not by the raw path text. The same function is applied to
  // both sides of the comparisons below, which keeps one folder from getting two projects.
  const std::string key = models::path_key(folder_text);
  models::Project project;
  Stored stored;
  std::optional<std::string> temporary;
  core_.with_inner([&](Inner& inner) {
    const auto& projects = inner.store.state().projects;
    auto existing = std::find_if(projects.begin(), projects.end(), [&](const auto& candidate) {
      return models::path_key(candidate.path) == key;
    });
    // A stored project wins over the request: it is returned as it is and the given name is
    // ignored. `stored` keeps its defaults, so the broadcast below still goes out and no error is
    // returned.
    if (existing != projects.end()) {
      project = inner_state::with_live_path(*existing);
      return;
    }
    // Only the id is noted here. The conversion takes the lock itself, so it waits until this
    // block has ended.
    for (const auto& [id, candidate] : inner.temporary_projects) {
      if (models::path_key(candidate.path) == key) {
        temporary = id;
        break;
      }
    }
    if (!temporary) {
      project.id = store::new_uuid_v4();
      project.name = trimmed.empty() ? inner_state::project_name_for(folder_text) : trimmed;
      project.path = folder_text;
      project.persistent = true;
      project.created_at = store::rfc3339(core_.clock().wall());
      // The id joins the order before the save, because `save_project` is handed the order along
      // with the project.
      inner.project_order.push_back(project.id);
      stored.saved = inner.store.save_project(project, inner.project_order);
      // After a failed save the broadcast depends on whether the store holds the project in
      // memory; if it does not, there is nothing new to show.
      stored.shown = stored.saved.ok() || is_stored(inner.store, project.id);
    }
  });
  // A temporary project of that folder keeps its id and name.
  if (temporary) return set_project_persistence(*temporary, true);
  if (stored.shown) core_.broadcast();
  if (!stored.saved) return std::move(stored.saved).take_error();
  return project;
}

// An empty name goes back to the folder's name, and renaming a temporary project also makes it
// persistent. The edits are made on a copy, so a refused name leaves the stored record untouched.
base::Result<models::Project> Projects::rename_project(const std::string& id,
                                                       const std::string& name) {
  const std::string trimmed(models::text::trim_white_space(name));
  models::Project project;
  Stored stored;
  std::optional<std::string> window;
  auto renamed = core_.with_inner([&](Inner& inner) -> base::Result<void> {
    auto found = inner_state::project_by_id(inner, id);
    if (!found) return base::fail("Project not found.");
    project = std::move(*found);
    if (trimmed.empty()) {
      project.name = inner_state::project_name_for(project.path);
    } else if (auto checked = check_project_name(trimmed); !checked) {
      return checked;
    } else {
      project.name = trimmed;
    }
    project.persistent = true;
    // The creation time is set only when absent, so renaming a project that has one does not make
    // it look newer.
    if (!project.created_at) project.created_at = store::rfc3339(core_.clock().wall());
    stored.saved = inner.store.save_project(project, inner.project_order);
    stored.shown = stored.saved.ok() || is_stored(inner.store, project.id);
    // The store did not take the project, so the error leaves through `renamed` and neither the
    // retitling nor the broadcast happens.
    if (!stored.shown) return stored.saved;
    if (stored.saved) inner.temporary_projects.erase(id);
    // The window is read under the lock and used after it, since `windows` belongs to `Inner`.
    window = inner.windows.window_of(id);
    return {};
  });
  if (!renamed) return std::move(renamed).take_error();
  if (stored.saved) core_.windows().retitle_window(window, project.name);
  core_.broadcast();
  if (!stored.saved) return std::move(stored.saved).take_error();
  return project;
}

// An empty `settled` means a change was made and must be shown; a filled one is the final answer,
// a project or an error, and skips the retitling and the broadcast.
base::Result<models::Project> Projects::set_project_persistence(const std::string& id,
                                                                bool persistent) {
  models::Project project;
  Stored stored;
  std::optional<std::string> window;
  // Set when the answer is known under the lock: nothing changes.
  auto settled =
      core_.with_inner([&](Inner& inner) -> std::optional<base::Result<models::Project>> {
        auto found = inner_state::project_by_id(inner, id);
        if (!found) return base::fail("Project not found.");
        project = std::move(*found);
        // Asking for the state the project already has saves nothing and returns it unchanged.
        if (project.persistent == persistent) return project;
        if (persistent) {
          if (!project.created_at) project.created_at = store::rfc3339(core_.clock().wall());
          project.persistent = true;
          stored.saved = inner.store.save_project(project, inner.project_order);
          stored.shown = stored.saved.ok() || is_stored(inner.store, project.id);
          if (!stored.shown) return std::move(stored.saved).take_error();
          // Erased only after the store holds the project, so at no point is it absent from both
          // places.
          inner.temporary_projects.erase(id);
        } else {
          // The project leaves the store and lives on in memory under its id,
          // with its folder's name, even when the store cannot be written: the
          // memory never loses a project that sessions and windows are bound to.
          stored.saved = inner.store.remove_project(id);
          project.name = inner_state::project_name_for(project.path);
          // Dropping the time and the given name means a later return to persistent starts afresh:
          // it gets a new creation time and keeps the folder's name until renamed.
          project.created_at.reset();
          project.persistent = false;
          inner.temporary_projects[id] = project;
        }
        window = inner.windows.window_of(id);
        return std::nullopt;
      });
  if (settled) return std::move(*settled);
  core_.windows().retitle_window(window, project.name);
  core_.broadcast();
  // The error is looked at last, so a failed write has already been shown to windows and clients
  // when the caller hears of it.
  if (!stored.saved) return std::move(stored.saved).take_error();
  return project;
}

// The file system is touched outside the lock, on a copied path, because disk calls may block.
base::Result<models::Project> Projects::restore_project_folder(const std::string& id) {
  std::optional<std::string> path = project_path(id);
  if (!path) return base::fail("Project not found.");
  std::error_code error;
  if (!fs::is_directory(*path, error)) {
    // Missing parent folders are made too. `error` is read only after this call, so whatever the
    // directory test above left in it does not count.
    fs::create_directories(*path, error);
    if (error) {
      return base::fail("The folder could not be created: " + *path + ": " + error.message());
    }
  }
  // Sent even when the folder was there already, so that windows still showing it as missing catch
  // up. The project is then looked up again, as it may have gone while the lock was free.
  core_.broadcast();
  return require_project(id);
}

base::Result<void> Projects::reorder_projects(const std::vector<std::string>& ids) {
  // None: the order was refused and nothing changed.
  auto saved = core_.with_inner([&](Inner& inner) -> std::optional<base::Result<void>> {
    std::set<std::string> available;
    for (const auto& project : inner_state::public_projects(inner)) available.insert(project.id);
    const std::set<std::string> given(ids.begin(), ids.end());
    // Both tests are needed. With projects a, b and c, the list a, b, b has the right length but
    // the wrong set, and a, b, c, c has the right set but the wrong length; c, a, b passes.
    if (ids.size() != available.size() || given != available) return std::nullopt;
    // Memory takes the order before the store is asked, so it holds even when the write fails.
    inner.project_order = ids;
    return inner.store.reorder_projects(ids);
  });
  if (!saved) return base::fail("Project order does not match the available projects.");
  core_.broadcast();
  return std::move(*saved);
}

// The result is a copy made under the lock; later changes to the project do not reach it.
std::optional<models::Project> Projects::project(const std::string& id) {
  return core_.with_inner([&](Inner& inner) { return inner_state::project_by_id(inner, id); });
}

std::vector<models::Project> Projects::projects() {
  return core_.with_inner([](Inner& inner) { return inner_state::public_projects(inner); });
}

base::Result<models::Project> Projects::require_project(const std::string& project_id) {
  return core_.with_inner([&](Inner& inner) -> base::Result<models::Project> {
    if (auto project = inner_state::project_by_id(inner, project_id)) return *project;
    return base::fail("Project not found.");
  });
}

std::optional<std::string> Projects::pinned_project() {
  return core_.with_inner([](Inner& inner) { return inner.windows.pinned_project; });
}

void Projects::pin_project(std::string id) {
  core_.with_inner([&](Inner& inner) { inner.pin_project(std::move(id)); });
}

}  // namespace core::projects
