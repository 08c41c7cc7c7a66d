// The background host's state and its switch: reading the state from the unit
// file and the manager, turning the unit on and off, the one-time offer and
// the kick-start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shared/debug/log.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/service/service.hpp"
#include "shared/service/systemd.hpp"

namespace service {
namespace {

using namespace std::chrono_literals;

// The bootout waits at most 40 x 250 ms = 10 s for the unit to go; the
// bootstrap tries at most 40 times, 500 ms apart.
constexpr int bootout_checks = 40;
constexpr auto bootout_interval = 250ms;
constexpr int bootstrap_attempts = 40;
constexpr auto bootstrap_interval = 500ms;

constexpr const char* needs_installed_app = "The background host needs the installed app";
constexpr const char* no_home = "no home folder";
constexpr const char* no_manager = "The background host needs a systemd user session";

void pause(const Context& context, std::chrono::milliseconds delay) {
  if (context.pause) context.pause(delay);
}

// Deletes the unit file; a missing file is no failure.
base::Result<void> remove_unit_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return base::fail("could not delete " + path.string() + ": " +
                    std::generic_category().message(errno));
}

bool unit_file_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string_view state_name(BackgroundState state) {
  switch (state) {
    case BackgroundState::off:
      return "Off";
    case BackgroundState::on:
      return "On";
    case BackgroundState::needs_approval:
      return "NeedsApproval";
    case BackgroundState::unavailable:
      return "Unavailable";
  }
  return "Unavailable";
}

BackgroundState background_state(const Context& context) {
  const auto path = unit_path(context);
  if (!context.host_exe || !path) return BackgroundState::unavailable;
  auto status = read_unit_status(context);
  if (!status) return BackgroundState::unavailable;
  if (!unit_file_exists(*path)) return BackgroundState::off;
  if (systemd::loaded(*status)) return BackgroundState::on;
  return BackgroundState::needs_approval;
}

ServiceStatus service_status(const Context& context) {
  const BackgroundState state = background_state(context);
  return ServiceStatus{
      .enabled = state == BackgroundState::on || state == BackgroundState::needs_approval,
      .needs_approval = state == BackgroundState::needs_approval,
      .available = state != BackgroundState::unavailable,
  };
}

void bootout_background_host(const Context& context) {
  auto status = read_unit_status(context);
  // A unit that is only enabled (failed, stopped) is booted out too, so that
  // no login starts it once its file is gone.
  if (!status || !systemd::present(*status)) return;
  systemd::bootout(context);
  for (int check = 0; check < bootout_checks; ++check) {
    status = read_unit_status(context);
    if (!status || !systemd::present(*status)) return;
    pause(context, bootout_interval);
  }
}

locks::Mutex<std::monostate>& unit_lock() {
  static locks::Mutex<std::monostate> lock{"background unit"};
  return lock;
}

namespace {

base::Result<BackgroundState> apply_locked(const Context& context, bool enabled, bool forced) {
  if (!context.host_exe) return base::fail(needs_installed_app);
  const auto path = unit_path(context);
  if (!path) return base::fail(no_home);

  if (!enabled) {
    bootout_background_host(context);
    const bool existed = unit_file_exists(*path);
    if (auto removed = remove_unit_file(*path); !removed) return std::move(removed).take_error();
    if (existed) systemd::forget(context);
    return BackgroundState::off;
  }

  // Without a manager nothing could load the unit: say so at once instead of
  // writing a file and retrying for 20 s.
  auto status = read_unit_status(context);
  if (!status) return base::fail(no_manager);
  const auto text = agent_unit(*context.host_exe);
  if (!text) return base::fail(text.error());
  if (!forced && systemd::loaded(*status) && host_files::holds_exactly(*path, *text)) {
    return BackgroundState::on;
  }
  bootout_background_host(context);
  if (auto written = host_files::replace_file_atomically(*path, *text); !written) {
    return std::move(written).take_error();
  }
  for (int attempt = 0; attempt < bootstrap_attempts; ++attempt) {
    if (systemd::bootstrap(context)) break;
    status = read_unit_status(context);
    if (!status) break;  // the manager went away: the state below says so
    if (systemd::loaded(*status)) break;
    if (attempt + 1 < bootstrap_attempts) pause(context, bootstrap_interval);
  }
  // The manager has no settings page to send the user to when the unit does
  // not run; the state tells the caller.
  return background_state(context);
}

}  // namespace

base::Result<BackgroundState> apply_background(const Context& context, bool enabled, bool forced) {
  auto held = unit_lock().lock();
  return apply_locked(context, enabled, forced);
}

base::Result<void> set_background_enabled(const Context& context, bool enabled) {
  auto held = unit_lock().lock();
  if (enabled || !context.service_run) {
    auto state = apply_locked(context, enabled, false);
    if (!state) return std::move(state).take_error();
    return {};
  }
  // Inside the service-run host a stop would end this very process: only
  // disable the unit and remove its file, and let a plain host take over.
  // That host is started directly, never through the one-time offer, which
  // would otherwise turn the background host straight back on.
  const auto path = unit_path(context);
  if (!path) return base::fail(no_home);
  systemd::disable(context);
  if (auto removed = remove_unit_file(*path); !removed) return std::move(removed).take_error();
  auto started = start_host_process(context, true);
  if (!started) return base::fail("could not start a host in its place: " + started.error());
  return {};
}

Reconciled reconcile_background_host(const Context& context) {
  auto held = unit_lock().lock();
  const auto path = unit_path(context);
  if (!context.host_exe || !path) return {};
  auto status = read_unit_status(context);
  if (!status) return {};
  if (!unit_file_exists(*path)) {
    if (!systemd::present(*status)) return {};
    bootout_background_host(context);
    return {Reconciled::Kind::booted_out, {}};
  }
  const auto text = agent_unit(*context.host_exe);
  if (systemd::loaded(*status) && text && host_files::holds_exactly(*path, *text)) return {};
  auto turned = apply_locked(context, true, false);
  if (!turned) return {Reconciled::Kind::failed, turned.error()};
  return {Reconciled::Kind::pointed, {}};
}

bool offer_once_in_background(const Context& context) {
  auto held = unit_lock().lock();
  const BackgroundState state = background_state(context);
  if (state == BackgroundState::on) return true;
  if (state != BackgroundState::off || !context.support_dir) return false;
  (void)host_files::make_private_folders(*context.support_dir);
  const fs::path marker = *context.support_dir / std::string(offer_marker);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  auto turned = apply_locked(context, true, false);
  if (!turned) {
    debug::log("service", "could not turn the background host on: " + turned.error());
    return false;
  }
  return *turned == BackgroundState::on;
}

base::Result<void> kickstart_background_host(const Context& context) {
  if (context.service_run) return systemd::kickstart(context);
  auto state = apply_background(context, true, true);
  if (!state) return std::move(state).take_error();
  if (*state != BackgroundState::on) {
    return base::fail("the background host is " + std::string(state_name(*state)) +
                      " after loading it");
  }
  return {};
}

}  // namespace service
