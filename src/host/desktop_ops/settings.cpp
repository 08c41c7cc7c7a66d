// Each operation reads its record, calls Core and answers null or the
// error; save_launcher answers the launcher's id. No state is kept here.
#include "host/desktop_ops/settings.hpp"

#include <tuple>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/launchers/launchers.hpp"
#include "host/core/preferences/preferences.hpp"
#include "host/core/switches/switch.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/windows/windows.hpp"
#include "host/desktop_ops/group.hpp"
#include "host/desktop_ops/settings_records.hpp"
#include "shared/codec/codec.hpp"

namespace desktop_ops::settings {

namespace op {
using core::switches::Switch;

QUORVANE_DESKTOP_OP(SetDefaultShell, "set_default_shell", ShellId, inline_lane);
QUORVANE_DESKTOP_OP(SaveLauncher, "save_launcher", Launcher, inline_lane);
QUORVANE_DESKTOP_OP(DeleteLauncher, "delete_launcher", LauncherId, inline_lane);
QUORVANE_DESKTOP_OP(SetTerminalTheme, "set_terminal_theme", Theme, inline_lane);
QUORVANE_DESKTOP_OP(SetCompletionNoticeThreshold, "set_completion_notice_threshold", Threshold,
                    inline_lane);

// A row that sets one of the host's switches.
#define QUORVANE_SWITCH_OP(Type, text, which)       \
  struct Type {                                     \
    static constexpr std::string_view name = text;  \
    using Args = Enabled;                           \
    static constexpr Lane lane = Lane::inline_lane; \
    static constexpr Switch target = Switch::which; \
  }

// The last argument is pasted after Switch::, so it must be an enumerator of
// core::switches::Switch. This row gets the target Switch::completion_notice_enabled and, like the
// other rows of this macro, the record Enabled and the inline lane.
QUORVANE_SWITCH_OP(SetCompletionNoticeEnabled, "set_completion_notice_enabled",
                   completion_notice_enabled);
QUORVANE_SWITCH_OP(SetForwardTerminalNotices, "set_forward_terminal_notices",
                   forward_terminal_notices);
QUORVANE_SWITCH_OP(SetTerminalPathLinks, "set_terminal_path_links", terminal_path_links);
QUORVANE_SWITCH_OP(SetConfirmCloseRunning, "set_confirm_close_running", confirm_close_running);
// Not a switch: it takes no arguments and has its own overload in Handlers.
QUORVANE_DESKTOP_OP(NoteDesktopInput, "note_desktop_input", NoArgs, inline_lane);
QUORVANE_SWITCH_OP(SetOpenProjectsInNewWindows, "set_open_projects_in_new_windows",
                   open_projects_in_new_windows);
QUORVANE_SWITCH_OP(SetFollowWorkingDirectory, "set_follow_working_directory",
                   follow_working_directory);
QUORVANE_SWITCH_OP(SetSyncDebug, "set_sync_debug", sync_debug);
QUORVANE_SWITCH_OP(SetKeepDeviceAwake, "set_keep_device_awake", keep_device_awake);
QUORVANE_SWITCH_OP(SetKeepScreenOn, "set_keep_screen_on", keep_screen_on);
QUORVANE_SWITCH_OP(SetCrashReports, "set_crash_reports", crash_reports);
QUORVANE_DESKTOP_OP(SetDefaultTerminal, "set_default_terminal", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(UnsetDefaultTerminal, "unset_default_terminal", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(SetDesktopPrefs, "set_desktop_prefs", Prefs, inline_lane);
// Takes the same record as set_desktop_prefs but ends in a different Core call, so the two names
// are not interchangeable.
QUORVANE_DESKTOP_OP(MigrateDesktopPrefs, "migrate_desktop_prefs", Prefs, inline_lane);

#undef QUORVANE_SWITCH_OP

using All =
    std::tuple<SetDefaultShell, SaveLauncher, DeleteLauncher, SetTerminalTheme,
               SetCompletionNoticeThreshold, SetCompletionNoticeEnabled, SetForwardTerminalNotices,
               SetTerminalPathLinks, SetConfirmCloseRunning, NoteDesktopInput,
               SetOpenProjectsInNewWindows, SetFollowWorkingDirectory, SetSyncDebug,
               SetKeepDeviceAwake, SetKeepScreenOn, SetCrashReports, SetDefaultTerminal,
               UnsetDefaultTerminal, SetDesktopPrefs, MigrateDesktopPrefs>;
}  // namespace op

namespace {

// For Core calls that return no value. It accepts Result<void> alone, which is why save_launcher,
// with an id to give back, unpacks its result itself.
Outcome done(base::Result<void> result) {
  if (!result) return std::move(result).take_error();
  return codec::JsonTree();
}

// Asks for the system's default-terminal integration; there is none here,
// so nothing changes and the cached answer stays.
Outcome default_terminal(core::Core&) {
  // The constant is a string_view, which does not turn into a std::string implicitly, so the copy
  // is spelled out.
  return base::fail(std::string(default_terminal_unsupported));
}

// Holds for a row with a `target` member, as QUORVANE_SWITCH_OP makes them. It keeps the generic
// overload in Handlers to the switches.
template <class Op>
concept SwitchRow = requires {
  Op::target;
};

// Rows with their own Core call have their own overload, and the switch rows share one template.
// The references bind to the arguments of run, so an object serves one call and is not to be kept.
struct Handlers {
  Services& services;
  const std::string& label;

  core::Core& core() { return *services.core; }

  Outcome operator()(op::SetDefaultShell, ShellId a) {
    return done(core().preferences().set_default_shell(a.shell_id));
  }
  // The draft comes in and the id goes out, so the window learns which launcher its draft became.
  Outcome operator()(op::SaveLauncher, Launcher a) {
    auto saved = core().launchers().save_launcher(a.launcher);
    if (!saved) return std::move(saved).take_error();
    return codec::to_json_tree(*saved);
  }
  Outcome operator()(op::DeleteLauncher, LauncherId a) {
    return done(core().launchers().delete_launcher(a.launcher_id));
  }
  // The record is this call's own copy, so its strings can be moved. Both ids are strings, and the
  // compiler would not notice dark and light being swapped.
  Outcome operator()(op::SetTerminalTheme, Theme a) {
    return done(core().preferences().set_terminal_theme(
        std::move(a.dark_scheme_id), std::move(a.light_scheme_id), a.high_contrast));
  }
  Outcome operator()(op::SetCompletionNoticeThreshold, Threshold a) {
    return done(core().preferences().set_completion_notice_threshold(a.threshold_ms));
  }
  // Serves every switch row. The first parameter carries only its type, from which the target is
  // read at compile time: "set_sync_debug" with enabled true becomes set(Switch::sync_debug, true,
  // label). A further switch needs a row and its place in op::All, but no handler.
  template <SwitchRow Op>
  Outcome operator()(Op, Enabled a) {
    // Only "one window for all projects" looks at the window that asked.
    return done(core().switches().set(Op::target, a.enabled, label));
  }
  // The label is not passed on, so Core hears that there was input but not from which window.
  Outcome operator()(op::NoteDesktopInput, NoArgs) {
    core().windows().note_desktop_input();
    return codec::JsonTree();
  }
  // Setting and unsetting give the same error, so a window can treat both alike.
  Outcome operator()(op::SetDefaultTerminal, NoArgs) { return default_terminal(core()); }
  Outcome operator()(op::UnsetDefaultTerminal, NoArgs) { return default_terminal(core()); }
  // The record holds a patch, handed to Core whole; how it is merged is decided there and not
  // here.
  Outcome operator()(op::SetDesktopPrefs, Prefs a) {
    return done(core().preferences().set_desktop_prefs(a.prefs));
  }
  Outcome operator()(op::MigrateDesktopPrefs, Prefs a) {
    return done(core().preferences().migrate_desktop_prefs(a.prefs));
  }
};

}  // namespace

// Needs only the name, so the lane is known before the arguments are read.
std::optional<Lane> kind(std::string_view name) {
  return group_lane<op::All>(name);
}

// An empty optional says that the name belongs to another group. A refused setting is different: a
// filled optional that holds the error.
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args) {
  Handlers handlers{services, label};
  return run_group<op::All>(handlers, name, args);
}

}  // namespace desktop_ops::settings
