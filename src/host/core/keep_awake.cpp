#include "host/core/keep_awake.hpp"

namespace core {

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

KeepAwake::Wishes KeepAwake::wishes() {
  return *state_.lock();
}

}  // namespace core
