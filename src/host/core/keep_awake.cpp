/*
 * Holds two wishes, busy and active, behind one lock, and wakes those waiting on `changed` when a
 * wish, `allowed` or `screen` really changes. The time of the last output is kept apart in an
 * atomic, so noting output takes no lock.
 */
#include "host/core/keep_awake.hpp"

namespace core {

bool KeepAwake::set_busy(bool wish, Mono now) {
  {
    auto state = state_.lock();
    if (state->busy == wish) return false;
    state->busy = wish;
    // The time moves only when "busy or active" as a whole flips. With active already set, turning
    // busy on or off leaves `changed_at` alone.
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

}  // namespace core
