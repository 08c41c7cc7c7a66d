// The sync-debug switch of the settings and the two threads that trace while
// it is on: "lock-watch" reports a "desktop state" lock that stays held (or
// was poisoned) with the inner scopes open at that moment, and "main-ping"
// shows whether the desktop context still runs tasks. Both start the first
// time sync debug is on and then run, idle while it is off, for the life of
// the process.
#include <atomic>
#include <thread>

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace core {

namespace {

constexpr std::chrono::seconds watch_pause{2};
constexpr std::chrono::seconds held_too_long{2};
constexpr std::chrono::milliseconds watch_poll{50};
constexpr std::chrono::milliseconds ping_period{500};

std::atomic<bool> threads_started{false};

}  // namespace

void Core::start_sync_debug_threads() {
  if (threads_started.exchange(true)) return;
  spawn_lock_watchdog();
  spawn_main_thread_ping();
}

void Core::spawn_lock_watchdog() {
  std::thread(debug::with_thread_tag("lock-watch", [weak = weak_from_this(), clock = clock_] {
    platform::posix::name_this_thread("lock-watch");
    for (;;) {
      clock->sleep_for(watch_pause);
      if (!debug::sync_debug()) continue;
      auto core = weak.lock();
      if (!core) return;
      const auto deadline = clock->now() + held_too_long;
      for (;;) {
        std::string report;
        try {
          if (core->state_->try_lock()) break;  // released at once
        } catch (const locks::Poisoned&) {
          report =
              "state lock POISONED - a thread panicked while holding it; open inner "
              "scopes: [";
        }
        if (report.empty() && clock->now() < deadline) {
          clock->sleep_for(watch_poll);
          continue;
        }
        if (report.empty()) {
          report =
              "state lock held for over 2s (a thread is stuck holding it); open inner "
              "scopes: [";
        }
        debug::sync_log("watchdog", report + debug::format_open_inner_scopes() + "]");
        break;
      }
    }
  })).detach();
}

void Core::spawn_main_thread_ping() {
  std::thread(debug::with_thread_tag("main-ping", [weak = weak_from_this(), clock = clock_] {
    platform::posix::name_this_thread("main-ping");
    for (;;) {
      clock->sleep_for(ping_period);
      if (!debug::sync_debug()) continue;
      auto core = weak.lock();
      if (!core) return;
      core->link_->post_ui([] {
        if (debug::sync_debug()) debug::sync_log("main", "main tick");
      });
    }
  })).detach();
}

}  // namespace core
