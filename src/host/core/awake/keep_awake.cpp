// The keep-awake area: the sweep's wishes and the switches that allow acting
// on them, which follow the stored settings.
#include "host/core/awake/keep_awake.hpp"

#include <atomic>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core::awake {

namespace {

// Sets the flag to `value`; true when it changed (only then is the service
// woken and the change logged).
bool flip(std::atomic<bool>& flag, bool value) {
  bool expected = !value;
  return flag.compare_exchange_strong(expected, value);
}

}  // namespace

bool KeepAwake::set_busy(bool wish, Mono now) {
  {
    auto state = state_.lock();
    if (state->busy == wish) return false;
    state->busy = wish;
    if (!state->active) state->changed_at = now;
  }
  changed.notify_all();
  return true;
}

bool KeepAwake::set_active(bool wish, Mono now) {
  {
    auto state = state_.lock();
    if (state->active == wish) return false;
    state->active = wish;
    if (!state->busy) state->changed_at = now;
  }
  changed.notify_all();
  return true;
}

void KeepAwake::set_allowed(bool on) {
  if (allowed.exchange(on) != on) changed.notify_all();
}

void KeepAwake::set_screen(bool on) {
  if (screen.exchange(on) != on) changed.notify_all();
}

void KeepAwake::note_output(Mono now) {
  if (!allowed.load(std::memory_order_relaxed) || !screen.load(std::memory_order_relaxed)) return;
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::int64_t seen = last_output_ms_.load(std::memory_order_relaxed);
  // A note a moment ago serves as well; whoever wins a race, the time is
  // as good.
  if (seen != never && ms - seen < 2000) return;
  last_output_ms_.compare_exchange_strong(seen, ms, std::memory_order_relaxed);
}

std::optional<KeepAwake::Mono> KeepAwake::last_output() const {
  const std::int64_t ms = last_output_ms_.load(std::memory_order_relaxed);
  if (ms == never) return std::nullopt;
  return Mono(std::chrono::milliseconds(ms));
}

KeepAwake::Wishes KeepAwake::wishes() {
  return *state_.lock();
}

void KeepAwake::follow_settings(bool stored_allowed, std::string_view reason) {
  if (flip(allowed, stored_allowed)) {
    changed.notify_all();
    if (debug::sync_debug()) {
      debug::sync_log("awake", debug::format("keep-awake allowed={} ({})", stored_allowed, reason));
    }
  }
  apply_keep_screen_on();
}

void KeepAwake::apply_keep_screen_on() {
  const bool stored_screen =
      core_.with_inner([](Inner& inner) { return inner.store.state().settings.keep_screen_on; });
  if (flip(screen, stored_screen)) {
    changed.notify_all();
    if (debug::sync_debug()) {
      debug::sync_log("awake",
                      debug::format("keep-awake screen={} (settings toggle)", stored_screen));
    }
  }
}

}  // namespace core::awake
