// The periodic sweeps of Core: "presence" notices devices coming online or
// going offline, "vp-watch" drops the viewports of remote viewers that
// stopped reporting, and "act-watch" decides for every running session
// whether it is busy, what its taskbar shows and whether a long command just
// finished (activity_sweep.cpp); "theme-watch" follows the desktop's dark
// setting. Each runs its pass, then waits its period on Core's clock.
#include <functional>
#include <thread>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace core {

namespace {

constexpr std::chrono::milliseconds presence_period{30'000};
constexpr std::chrono::milliseconds viewport_period{500};
// The gate's report and the devices' presence change without telling the
// host, so the port bridges are looked at again this often.
constexpr std::chrono::milliseconds bridges_period{2'000};
constexpr std::chrono::milliseconds activity_period{250};
// The desktop does not tell the host when its look changes; a switch is
// seen within this.
constexpr std::chrono::milliseconds theme_period{500};
// A remote viewer that has not reported its viewport for this long is gone.
constexpr std::chrono::seconds viewport_life{2};

}  // namespace

void Core::spawn_sweeps() {
  // `pass` is a member of Core or a function of a Core.
  auto start = [this](const char* tag, std::chrono::milliseconds period, auto pass) {
    std::thread(debug::with_thread_tag(tag, [tag, weak = weak_from_this(), clock = clock_, period,
                                             pass] {
      platform::posix::name_this_thread(tag);
      for (;;) {
        {
          auto core = weak.lock();
          if (!core || core->stopping_.load()) return;
          std::invoke(pass, *core);
        }
        clock->sleep_for(period);
      }
    })).detach();
  };
  start("presence", presence_period, &Core::refresh_presence);
  start("vp-watch", viewport_period, &Core::sweep_viewports);
  start("act-watch", activity_period, &Core::sweep_session_activity);
  start("bridges", bridges_period, [](Core& core) { core.bridges().reconcile_port_bridges(); });
  start("theme-watch", theme_period, &Core::watch_system_theme);
}

void Core::watch_system_theme() {
  const bool dark = options_->prefers_dark();
  if (system_dark_.exchange(dark) == dark) return;
  if (debug::sync_debug())
    debug::sync_log("theme", debug::format("system theme changed dark={}", dark));
  broadcast();
}

void Core::refresh_presence() {
  auto ids = online_device_ids();
  {
    auto cache = presence_cache_.lock();
    if (*cache && **cache == ids) return;
    *cache = std::move(ids);
  }
  // A device that came or went opens or closes its bridges.
  bridges_->reconcile_port_bridges();
  broadcast();
}

void Core::sweep_viewports() {
  std::vector<std::pair<std::string, grid_epochs::GridEpoch>> grids;
  std::map<std::string, std::vector<std::string>> viewing;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("viewport-sweep");
    const auto now = clock_->now();
    for (auto& [id, session] : *inner->sessions) {
      std::vector<TerminalController> stale;
      for (const auto& [controller, port] : session.viewports) {
        if (controller.is_remote() && now - port.noted >= viewport_life)
          stale.push_back(controller);
      }
      if (stale.empty()) continue;
      if (auto grid = viewport::reselect_owner_on_departure(session, stale)) {
        grids.emplace_back(id, *grid);
        if (debug::sync_debug()) {
          debug::sync_log("grid", debug::format("watchdog evicted for session={} new={}x{} "
                                                "at_offset={}",
                                                id, grid->cols, grid->rows, grid->offset));
        }
      }
    }
    viewing = inner->viewing_session_ids();
  }
  for (const auto& [id, grid] : grids) broadcast_grid_change(id, grid);
  {
    auto cache = viewing_cache_.lock();
    if (*cache && **cache == viewing) return;
    *cache = std::move(viewing);
  }
  broadcast();
}

}  // namespace core
