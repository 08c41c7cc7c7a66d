#include "host/host_main/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "host/core/desktop_link.hpp"
#include "host/core/records/records.hpp"
#include "host/desktop_ops/services.hpp"
#include "host/desktop_pipe_host/link.hpp"
#include "host/desktop_pipe_host/server.hpp"
#include "host/headless_log/headless_log.hpp"
#include "host/host/host.hpp"
#include "host/host_main/exit_state.hpp"
#include "host/host_main/launch_client.hpp"
#include "host/remote/heap_return.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"
#include "shared/build_id/build_id.hpp"
#include "shared/debug/log.hpp"
#include "shared/service/service.hpp"

namespace host_main {
namespace {

// The standard error the host was started with, before the headless log
// took its place: a start that fails says why there too, so that a person
// who typed `quorvane --host` sees it. Let go once the host serves, so that
// a caller reading the host's output through a pipe is not held open.
platform::posix::UniqueFd& launcher_stderr() {
  static platform::posix::UniqueFd fd;
  return fd;
}

void tell_launcher(const std::string& text) {
  auto& fd = launcher_stderr();
  if (fd) (void)platform::posix::write_all(fd.get(), "quorvane: " + text + "\n");
}

// The desktop pipe: its lanes, then its server, once the host serves.
void start_desktop_pipe(const std::shared_ptr<host::Host>& host,
                        std::shared_ptr<desktop_pipe::link::PipeLink> link, bool service_run) {
  auto services = std::make_shared<desktop_ops::Services>();
  services->core = host->core();
  services->updater = host->updater();
  services->exit_by_user = [host] { host->exit_by_user(); };
  services->service_run = service_run;
  desktop_pipe::start(std::move(link), std::move(services));
}

// The window a start with "--replace" alone promises: the desktop
// application, started once the host serves.
void launch_desktop_application() {
  client_launcher().launch(std::nullopt);
}

// The host's run after the entry's first steps: start, serve, the main loop
// and the way out.
int run_headless_host(Args args, HostMode mode) {
  desktop_pipe::link::PipeLink::Options options;
  options.on_exit = [] { request_exit(); };
  options.launch = [](std::optional<std::string> session) { client_launcher().launch(session); };
  options.crash_reports = [] {
    auto core = core::global_core();
    return core && core->crash_reports();
  };
  // Until a desktop application connects it drops what it is given, as a
  // host without windows does.
  auto link = std::make_shared<desktop_pipe::link::PipeLink>(std::move(options));
  auto started = host::start(link, args);
  if (auto* error = std::get_if<host::StartError>(&started)) return start_failed(*error);
  auto host = std::get<std::shared_ptr<host::Host>>(std::move(started));
  const auto& core = host->core();
  if (auto served = host->serve(); !served) {
    debug::log("host", "could not serve: " + served.error());
    tell_launcher("the host could not serve: " + served.error());
    core->shutdown();
    return 1;
  }
  launcher_stderr().reset();
  start_desktop_pipe(host, link, service::started_as_service(args));
  if (mode == HostMode::replace_alone) launch_desktop_application();

  wait_for_exit();
  // The service manager's stop: the shells go on in the keeper for the next
  // host.
  if (hand_off_on_exit()) {
    host->stop_terminal_input();
    core->records().save_session_records();
    core->hand_off_for_update();
  }
  core->shutdown();
  return 0;
}

}  // namespace

HostMode host_mode_from_args(Args args) {
  auto has = [&](std::string_view word) {
    return std::any_of(args.begin(), args.end(),
                       [word](const char* arg) { return arg != nullptr && arg == word; });
  };
  if (host::has_host_flag(args)) return HostMode::host;
  if (has("--replace")) return HostMode::replace_alone;
  return HostMode::none;
}

int run(Args args, const Body& body) {
  remote::limit_heap_arenas();
  debug::set_run_mode(debug::RunMode::headless);
  if (service::started_as_service(args)) {
    service::install_sigterm_handoff([] {
      set_hand_off_on_exit();
      request_exit();
    });
  }
  (void)build_id::BuildId::current(QUORVANE_VERSION);
  launcher_stderr() = platform::posix::UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  headless_log::install();
  debug::set_thread_tag("main");
  return body(args);
}

int start_failed(const host::StartError& error) {
  if (error.another_instance) return 0;
  debug::log("host", "could not start: " + error.message());
  tell_launcher("the host could not start: " + error.message());
  return 1;
}

int run_host(Args args, HostMode mode) {
  return run(args, [mode](Args args) { return run_headless_host(args, mode); });
}

}  // namespace host_main
