// Each operation reads its record, calls Core and turns the outcome into
// the answer; no state is kept here.
#include "host/desktop_ops/sessions.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <tuple>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/preferences/preferences.hpp"
#include "host/core/resume_point.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/windows.hpp"
#include "host/desktop_ops/group.hpp"
#include "host/desktop_ops/session_records.hpp"
#include "shared/codec/codec.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/path_utils/path_utils.hpp"

namespace desktop_ops::sessions {

namespace op {
// The row types pair a wire name with its argument record and lane. kind and run hand only op::All
// to the group templates, so a new row also needs its place in that tuple and an overload in
// Handlers.
QUORVANE_DESKTOP_OP(CreateSession, "create_session", Create, blocking);
QUORVANE_DESKTOP_OP(OpenTerminalAtPath, "open_terminal_at_path", AtPath, blocking);
QUORVANE_DESKTOP_OP(CloseSession, "close_session", SessionId, inline_lane);
QUORVANE_DESKTOP_OP(SessionRunningPrograms, "session_running_programs", SessionId, blocking);
QUORVANE_DESKTOP_OP(RenameSession, "rename_session", Rename, inline_lane);
QUORVANE_DESKTOP_OP(ReorderSessions, "reorder_sessions", Reorder, inline_lane);
// Inline, so that typed text reaches the session in the order the window sent it; on separate
// blocking threads two quick writes could swap.
QUORVANE_DESKTOP_OP(WriteSession, "write_session", Write, inline_lane);
QUORVANE_DESKTOP_OP(ResizeSession, "resize_session", Resize, inline_lane);
// Inline: a pane's subscription and size are recorded in the order the
// window sent its calls, so a detach sent before an attach cannot land
// after it and unsubscribe the fresh pane.
QUORVANE_DESKTOP_OP(AttachSession, "attach_session", Attach, inline_lane);
QUORVANE_DESKTOP_OP(DetachSession, "detach_session", SessionId, inline_lane);
QUORVANE_DESKTOP_OP(ReleaseSessionViewport, "release_session_viewport", SessionId, inline_lane);
// The row has the suffix because its argument record is already called SelectShell; a row of the
// same name would hide that record inside op.
QUORVANE_DESKTOP_OP(SelectShellOp, "select_shell", SelectShell, blocking);
QUORVANE_DESKTOP_OP(SetActiveSession, "set_active_session", Active, inline_lane);
QUORVANE_DESKTOP_OP(NoteSessionViewed, "note_session_viewed", SessionId, inline_lane);
QUORVANE_DESKTOP_OP(NoteSessionResumed, "note_session_resumed", SessionId, blocking);
QUORVANE_DESKTOP_OP(TakeFocusSession, "take_focus_session", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(SessionFolder, "session_folder", SessionId, inline_lane);
// Blocking: one `stat` on a hung mount must not hold up typing.
QUORVANE_DESKTOP_OP(PathsExist, "paths_exist", Paths, blocking);
QUORVANE_DESKTOP_OP(LogDebug, "log_debug", Message, inline_lane);

using All = std::tuple<CreateSession, OpenTerminalAtPath, CloseSession, SessionRunningPrograms,
                       RenameSession, ReorderSessions, WriteSession, ResizeSession, AttachSession,
                       DetachSession, ReleaseSessionViewport, SelectShellOp, SetActiveSession,
                       NoteSessionViewed, NoteSessionResumed, TakeFocusSession, SessionFolder,
                       PathsExist, LogDebug>;
}  // namespace op

namespace {

// For Core calls whose value is the answer: an error is moved over as it is, a value is encoded.
// Calls with nothing to tell the window end in done() instead.
template <class T>
Outcome answer(base::Result<T> result) {
  if (!result) return std::move(result).take_error();
  return codec::to_json_tree(*result);
}

// A success without a value: the default tree goes out as null, which is still an answer and not
// an error.
Outcome done() {
  return codec::JsonTree();
}

// The folder a terminal opens in for a path: a file's own folder, else the
// path itself.
std::string folder_for(const std::string& path) {
  struct stat info {};
  // stat knows nothing of a leading "~", so the check needs the expanded path.
  const std::string expanded = path_utils::expand_home(path);
  if (::stat(expanded.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    const std::filesystem::path parent = std::filesystem::path(expanded).parent_path();
    if (!parent.empty()) return parent.string();
  }
  // Folders, missing paths and special files come back as they were given, with "~" still
  // unexpanded, so Core is the one to judge them.
  return path;
}

// One overload per row, chosen at compile time by the empty row type in the first parameter; the
// second is that row's record, taken by value so its strings can be moved out. Both members are
// references, so an object must not outlive the run call that builds it. The label names the
// window that asked.
struct Handlers {
  Services& services;
  const std::string& label;

  core::Core& core() { return *services.core; }

  Outcome operator()(op::CreateSession, Create a) {
    return answer(core().create_session(a.project_id, a.shell_id, core::GridSize{a.cols, a.rows}));
  }
  // A file path is first turned into its folder. The session is surfaced only once it exists,
  // since that step needs the project and id Core gave it; on an error no window is touched.
  Outcome operator()(op::OpenTerminalAtPath, AtPath a) {
    auto opened = core().open_terminal_at_path(folder_for(a.path), std::nullopt,
                                               core::GridSize{a.cols, a.rows});
    if (!opened) return std::move(opened).take_error();
    core().windows().surface_session("path-menu", models::TabPull::always, opened->project_id,
                                     opened->id);
    return codec::to_json_tree(*opened);
  }
  Outcome operator()(op::CloseSession, SessionId a) {
    core().close_session(a.session_id);
    return done();
  }
  Outcome operator()(op::SessionRunningPrograms, SessionId a) {
    return codec::to_json_tree(core().session_running_programs(a.session_id));
  }
  Outcome operator()(op::RenameSession, Rename a) {
    return answer(core().rename_session(a.session_id, a.title));
  }
  // Only the error is passed on. A successful reorder answers null.
  Outcome operator()(op::ReorderSessions, Reorder a) {
    auto reordered = core().reorder_project_sessions(a.project_id, a.session_ids);
    if (!reordered) return std::move(reordered).take_error();
    return done();
  }
  Outcome operator()(op::WriteSession, Write a) {
    // A missing paste flag counts as false. Pasted text goes through paste_input, which is given
    // the session as well as the data; typed text is moved on unchanged.
    std::string text = a.paste.value_or(false) ? core().viewers().paste_input(a.session_id, a.data)
                                               : std::move(a.data);
    std::optional<core::GridSize> size;
    // The size counts only as a pair: cols 120 without rows leaves it empty, and the text is
    // written with no size rather than half of one.
    if (a.cols && a.rows) size = core::GridSize{*a.cols, *a.rows};
    core().viewers().write_desktop_session(label, a.session_id, std::move(text), size);
    return done();
  }
  Outcome operator()(op::ResizeSession, Resize a) {
    core().viewers().resize_desktop_session(label, a.session_id, a.cols, a.rows, a.claim);
    return done();
  }
  Outcome operator()(op::AttachSession, Attach a) {
    std::optional<core::ResumePoint> resume;
    // An offset means something only within its own stream, so one without the other gives no
    // resume point and the pane attaches without one. The stream comes first in ResumePoint.
    if (a.from_offset && a.from_stream) resume = core::ResumePoint{*a.from_stream, *a.from_offset};
    return answer(core().viewers().attach_window_session(label, a.session_id, a.cols, a.rows,
                                                         a.claim, resume, a.scrollback));
  }
  // The label goes along with the session id, so the call speaks for this window's pane and not
  // for the session as a whole.
  Outcome operator()(op::DetachSession, SessionId a) {
    core().viewers().detach_window_session(label, a.session_id);
    return done();
  }
  Outcome operator()(op::ReleaseSessionViewport, SessionId a) {
    core().viewers().release_window_viewport(label, a.session_id);
    return done();
  }
  // Three outcomes: an error, a success without a value, which answers null, and a success with
  // one, which is encoded. Hence the two dereferences at the end, one for the result and one for
  // the optional inside it.
  Outcome operator()(op::SelectShellOp, SelectShell a) {
    auto selected = core().preferences().select_shell(a.session_id, a.shell_id);
    if (!selected) return std::move(selected).take_error();
    if (!*selected) return done();
    return codec::to_json_tree(**selected);
  }
  Outcome operator()(op::SetActiveSession, Active a) {
    core().windows().set_active_session(label, a.session_id);
    return done();
  }
  Outcome operator()(op::NoteSessionViewed, SessionId a) {
    core().notices().mark_session_viewed(a.session_id);
    return done();
  }
  Outcome operator()(op::NoteSessionResumed, SessionId a) {
    core().note_session_resumed(a.session_id);
    return done();
  }
  // Null tells the window that no focus request waits for it. Otherwise the answer has the shape
  // of FocusSessionEvent, so a window reads the same fields here as in the event.
  Outcome operator()(op::TakeFocusSession, NoArgs) {
    auto pending = core().windows().take_pending_focus(label);
    if (!pending) return done();
    return codec::to_json_tree(
        models::FocusSessionEvent{pending->project_id, pending->session_id, pending->pull});
  }
  Outcome operator()(op::SessionFolder, SessionId a) {
    auto folder = core().session_cwd(a.session_id);
    // No folder is reported as an error and not as null, so the window can't take it for an empty
    // answer.
    if (!folder) return base::fail("Terminal not found.");
    return codec::to_json_tree(*folder);
  }
  // Asks the path service in Services directly; Core has no part in it.
  Outcome operator()(op::PathsExist, Paths a) {
    return codec::to_json_tree(services.paths->exist(a.paths));
  }
  Outcome operator()(op::LogDebug, Message a) {
    // With sync debugging off the message is dropped, and the window gets the same null, so it can
    // send without knowing the switch.
    if (debug::sync_debug()) debug::log("webview", a.message);
    return done();
  }
};

}  // namespace

// Looks at the name alone, so a caller can pick the thread before any argument is read.
std::optional<Lane> kind(std::string_view name) {
  return group_lane<op::All>(name);
}

// Two layers of answer: an empty optional means the name is not in this group, so another group
// may be tried; a filled one holds the operation's own success or error. The handlers live just
// for this call, which keeps their references valid.
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args) {
  Handlers handlers{services, label};
  return run_group<op::All>(handlers, name, args);
}

}  // namespace desktop_ops::sessions
