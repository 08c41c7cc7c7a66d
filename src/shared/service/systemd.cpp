// What the background host asks of the user's service manager. The manager's
// verbs stand in for a per-user agent's:
//   bootstrap  -> `daemon-reload`, then `enable --now` (read the file, start
//                 it now and at every login);
//   bootout    -> `disable --now` (stop it and no longer start it at login);
//   kickstart  -> `restart`;
//   print      -> `show` of LoadState, ActiveState and UnitFileState.
// A manager that cannot be reached is said once in the log and makes the
// background host unavailable; nothing here retries it.
#include "shared/service/systemd.hpp"

#include <atomic>
#include <string>
#include <vector>

#include "shared/debug/log.hpp"
#include "shared/service/service.hpp"

namespace service {
namespace {

std::atomic<bool> absence_logged{false};

std::string unit() {
  return std::string(unit_name);
}

}  // namespace

base::Result<platform::user_services::UnitStatus> read_unit_status(const Context& context) {
  auto status = platform::user_services::unit_status(*context.manager, unit_name);
  if (!status && !absence_logged.exchange(true)) {
    debug::log("service", "no systemd user manager answers (" + status.error() +
                              "): the background host is unavailable");
  }
  return status;
}

bool agent_loaded(const Context& context) {
  auto status = read_unit_status(context);
  return status && systemd::loaded(*status);
}

namespace systemd {

bool bootstrap(const Context& context) {
  auto reload = context.manager->systemctl({"daemon-reload"});
  if (!reload || !reload->success()) return false;
  auto enable = context.manager->systemctl({"enable", "--now", "--", unit()});
  return enable && enable->success();
}

void bootout(const Context& context) {
  (void)context.manager->systemctl({"disable", "--now", "--", unit()});
}

void disable(const Context& context) {
  (void)context.manager->systemctl({"disable", "--", unit()});
}

void forget(const Context& context) {
  (void)context.manager->systemctl({"daemon-reload"});
}

base::Result<void> kickstart(const Context& context) {
  auto restart = context.manager->systemctl({"restart", "--", unit()});
  if (!restart) return std::move(restart).take_error();
  if (!restart->success()) {
    return base::fail("systemctl --user restart " + unit() + " exited with " + restart->describe());
  }
  return {};
}

}  // namespace systemd
}  // namespace service
