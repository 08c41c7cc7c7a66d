// Each operation reads its record and calls Core or a host service; the
// services' status records pass through as they are written.
#include "host/desktop_ops/host_ops.hpp"

#include <thread>
#include <tuple>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/windows/windows.hpp"
#include "host/desktop_ops/group.hpp"
#include "host/login_item/login_item.hpp"
#include "host/open_in_terminal/open_in_terminal.hpp"
#include "shared/codec/codec.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/service/service.hpp"
#include "shared/shell_integration/shell_integration.hpp"

namespace desktop_ops::host_ops {

struct SessionId {
  std::string session_id;
};
// The field order is also the array order, so ["s1", "x"] reads as session "s1" and app "x". The
// handler passes the two on the other way round, app first.
struct OpenIn {
  std::string session_id;
  std::string app;
};
// Shared by the three operations that switch something on or off: boot_set, service_set and
// shell_integration_set.
struct Enabled {
  bool enabled = false;
};

}  // namespace desktop_ops::host_ops

// The namespace is closed for these because codec::Describe can only be specialized from a
// namespace that encloses it. They also have to stand before run() below, whose use of run_group
// instantiates read_args for each record and so needs its description.
template <>
struct codec::Describe<desktop_ops::host_ops::SessionId> {
  static constexpr std::string_view name = "SessionId";
  static constexpr auto fields =
      codec::Fields{codec::field("sessionId", &desktop_ops::host_ops::SessionId::session_id)};
};
template <>
struct codec::Describe<desktop_ops::host_ops::OpenIn> {
  static constexpr std::string_view name = "OpenIn";
  static constexpr auto fields =
      codec::Fields{codec::field("sessionId", &desktop_ops::host_ops::OpenIn::session_id),
                    codec::field("app", &desktop_ops::host_ops::OpenIn::app)};
};
template <>
struct codec::Describe<desktop_ops::host_ops::Enabled> {
  static constexpr std::string_view name = "Enabled";
  static constexpr auto fields =
      codec::Fields{codec::field("enabled", &desktop_ops::host_ops::Enabled::enabled)};
};

namespace desktop_ops::host_ops {

namespace op {
// A new operation needs a row here, an entry in All and an overload in Handlers. A row missing
// from All is simply never found by name, while an entry in All without its overload stops the
// build.
QUORVANE_DESKTOP_OP(ShowWindow, "show_window", NoArgs, blocking);
QUORVANE_DESKTOP_OP(FocusSession, "focus_session", SessionId, blocking);
QUORVANE_DESKTOP_OP(BootStatus, "boot_status", NoArgs, blocking);
QUORVANE_DESKTOP_OP(BootSet, "boot_set", Enabled, blocking);
QUORVANE_DESKTOP_OP(ServiceStatus, "service_status", NoArgs, blocking);
QUORVANE_DESKTOP_OP(ServiceSet, "service_set", Enabled, blocking);
QUORVANE_DESKTOP_OP(ShellIntegrationStatus, "shell_integration_status", NoArgs, blocking);
QUORVANE_DESKTOP_OP(ShellIntegrationSet, "shell_integration_set", Enabled, blocking);
QUORVANE_DESKTOP_OP(TerminalApps, "terminal_apps", NoArgs, blocking);
QUORVANE_DESKTOP_OP(OpenInTerminal, "open_in_terminal", OpenIn, blocking);
// Inline, so operations that arrive later wait on the desktop-ops thread until launch_host has
// returned.
QUORVANE_DESKTOP_OP(RefreshHost, "refresh_host", NoArgs, inline_lane);
// Inline is enough, since the handler only starts a thread and answers at once; the delay is spent
// on that thread.
QUORVANE_DESKTOP_OP(StopHost, "stop_host", NoArgs, inline_lane);

using All = std::tuple<ShowWindow, FocusSession, BootStatus, BootSet, ServiceStatus, ServiceSet,
                       ShellIntegrationStatus, ShellIntegrationSet, TerminalApps, OpenInTerminal,
                       RefreshHost, StopHost>;
}  // namespace op

namespace {

// Success is answered with null and the result's own value is dropped, so T matters only for the
// call to compile; a failure keeps its error text.
template <class T>
Outcome done(base::Result<T> result) {
  if (!result) return std::move(result).take_error();
  return codec::JsonTree();
}

// Lives for one run() call and only borrows its arguments. Work that goes on after the call, such
// as the stop thread, must copy what it needs instead of holding on to this object.
struct Handlers {
  Services& services;
  const std::string& label;

  core::Core& core() { return *services.core; }
  // A context function set in the services wins, and service_run is then not looked at. The
  // context is made anew for each operation, so nothing is carried over from an earlier one.
  service::Context service_context() {
    if (services.service_context) return services.service_context();
    return service::Context::system(services.service_run);
  }
  login_item::Context login_context() {
    return login_item::Context::system(services.login_item_exe);
  }

  Outcome operator()(op::ShowWindow, NoArgs) {
    core().windows().show_terminal_window();
    return codec::JsonTree();
  }
  Outcome operator()(op::FocusSession, SessionId a) {
    core().windows().focus_session("client", a.session_id);
    return codec::JsonTree();
  }
  Outcome operator()(op::BootStatus, NoArgs) {
    return codec::to_json_tree(login_item::status(login_context()));
  }
  Outcome operator()(op::BootSet, Enabled a) {
    return done(login_item::set(login_context(), a.enabled));
  }
  Outcome operator()(op::ServiceStatus, NoArgs) {
    return codec::to_json_tree(service::service_status(service_context()));
  }
  Outcome operator()(op::ServiceSet, Enabled a) {
    return done(service::set_background_enabled(service_context(), a.enabled));
  }
  Outcome operator()(op::ShellIntegrationStatus, NoArgs) {
    return codec::to_json_tree(shell_integration::status());
  }
  Outcome operator()(op::ShellIntegrationSet, Enabled a) {
    return done(shell_integration::set(a.enabled));
  }
  Outcome operator()(op::TerminalApps, NoArgs) {
    return codec::to_json_tree(open_in_terminal::installed());
  }
  // The result is read the other way round from the calls above: a value means failure and holds
  // the error text, and none means the application was opened.
  Outcome operator()(op::OpenInTerminal, OpenIn a) {
    if (auto error = open_in_terminal::open_terminal_app(a.app, a.session_id)) {
      return base::fail(*error);
    }
    return codec::JsonTree();
  }
  Outcome operator()(op::RefreshHost, NoArgs) {
    // Only the start of the new host is handled here; this handler does not stop the running one.
    // A failed start is reported with the launcher's reason after a fixed prefix.
    auto launched = service::launch_host(service_context(), true);
    if (!launched) return base::fail("could not start the new host: " + launched.error());
    return codec::JsonTree();
  }
  Outcome operator()(op::StopHost, NoArgs) {
    // The answer is queued before the exit begins: the thread waits a
    // little, on its own, for it to be written.
    auto exit = services.exit_by_user;
    // The function is captured by value because the detached thread outlives this handler, whose
    // references may be gone when the 200 ms are over. It is tested before the call because an
    // empty std::function throws when called, and an exception that leaves a thread ends the
    // process through std::terminate.
    std::thread(debug::with_thread_tag("stop-host", [exit] {
      std::this_thread::sleep_for(stop_delay);
      if (exit) exit();
    })).detach();
    return codec::JsonTree();
  }
};

}  // namespace

std::optional<Lane> kind(std::string_view name) {
  return group_lane<op::All>(name);
}

std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args) {
  // Handlers is a local that refers to the caller's services and label, so both must stay alive
  // until run_group returns, which is when the operation itself has finished.
  Handlers handlers{services, label};
  return run_group<op::All>(handlers, name, args);
}

}  // namespace desktop_ops::host_ops
