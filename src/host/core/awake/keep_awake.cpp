// The keep-awake area: the sweep's wishes and the switches that allow acting
// on them, which follow the stored settings, and the thread that holds
// logind's inhibitors by them.
#include "host/core/awake/keep_awake.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/base/real_deadline.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::awake {

namespace {

// Sets the flag to `value`; true when it changed (only then is the service
// woken and the change logged).
bool flip(std::atomic<bool>& flag, bool value) {
  bool expected = !value;
  return flag.compare_exchange_strong(expected, value);
}

// While a delay runs, the thread looks at the clock again at least this
// often (a test's clock moves without waking it).
constexpr std::chrono::milliseconds wait_slice{250};

}  // namespace

KeepAwake::~KeepAwake() {
  if (!thread_.joinable()) return;
  state_.lock()->stop = true;
  changed.notify_all();
  thread_.join();
}

void KeepAwake::poke() {
  ++state_.lock()->pokes;
  changed.notify_all();
}

bool KeepAwake::set_busy(bool wish, Mono now) {
  {
    auto state = state_.lock();
    if (state->wishes.busy == wish) return false;
    state->wishes.busy = wish;
    if (!state->wishes.active) state->wishes.changed_at = now;
    ++state->pokes;
  }
  changed.notify_all();
  return true;
}

bool KeepAwake::set_active(bool wish, Mono now) {
  {
    auto state = state_.lock();
    if (state->wishes.active == wish) return false;
    state->wishes.active = wish;
    if (wish) state->progress_began = true;
    if (!state->wishes.busy) state->wishes.changed_at = now;
    ++state->pokes;
  }
  changed.notify_all();
  return true;
}

void KeepAwake::set_allowed(bool on) {
  if (allowed.exchange(on) != on) poke();
}

void KeepAwake::set_screen(bool on) {
  if (screen.exchange(on) != on) poke();
}

void KeepAwake::note_support(bool present) {
  const int now = present ? 1 : 2;
  const int before = support_.exchange(now);
  if (!present && before != 2) {
    debug::log("awake", "logind does not answer on the system bus; keep-awake is unsupported here");
  }
}

Inhibition KeepAwake::inhibition() {
  if (holding_.load()) return Inhibition::held;
  if (support_.load() == 0) note_support(power_.present ? power_.present() : false);
  return support_.load() == 2 ? Inhibition::unsupported : Inhibition::not_held;
}

void KeepAwake::start(std::shared_ptr<Clock> clock, Power power) {
  if (thread_.joinable()) return;
  power_ = std::move(power);
  thread_ = std::thread(debug::with_thread_tag("keep-awake", [this, clock = std::move(clock)] {
    platform::posix::name_this_thread("keep-awake");
    run(clock);
  }));
}

void KeepAwake::run(std::shared_ptr<Clock> clock) {
  using platform::posix::UniqueFd;
  using platform::power::Hold;
  UniqueFd system_lock;
  UniqueFd display_lock;
  std::optional<bool> applied;
  note_support(power_.present());
  auto take = [this](Hold hold, UniqueFd& into) {
    auto taken = power_.inhibit(hold);
    if (taken) {
      into = std::move(*taken);
      support_.store(1);
    } else if (support_.load() != 2) {
      // A failure is tried again at the next application; only logind's
      // absence is worth a word.
      note_support(power_.present());
    }
  };
  // The display lock follows "keep screen on" while the system lock is held.
  auto sync_display = [&] {
    if (!system_lock) return;
    const bool want = screen.load();
    if (want && !display_lock) take(Hold::display, display_lock);
    if (!want && display_lock) display_lock.reset();
  };
  for (;;) {
    sync_display();
    Step step;
    {
      auto state = state_.lock();
      if (state->stop) break;
      // Progress seen once counts until it has been decided on, even when
      // it ended before the thread woke.
      const bool began = std::exchange(state->progress_began, false);
      const bool progress = state->wishes.active || began;
      const Facts facts{allowed.load(), progress, state->wishes.busy, state->wishes.changed_at,
                        applied};
      step = decide(facts, clock->now());
      const std::uint64_t seen = state->pokes;
      auto poked = [&] { return state->stop || state->pokes != seen; };
      if (step.kind == Step::Kind::idle) {
        state.wait(changed, poked);
        continue;
      }
      if (step.kind == Step::Kind::wait) {
        state.wait_until(changed, base::real_deadline(std::min(step.rest, wait_slice)), poked);
        continue;
      }
    }
    if (step.wanted) {
      if (!system_lock) take(Hold::system, system_lock);
      sync_display();
    } else {
      display_lock.reset();
      system_lock.reset();
    }
    holding_.store(system_lock.valid());
    applied = step.wanted;
  }
  display_lock.reset();
  system_lock.reset();
  holding_.store(false);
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
  return state_.lock()->wishes;
}

void KeepAwake::follow_settings(bool stored_allowed, std::string_view reason) {
  if (flip(allowed, stored_allowed)) {
    poke();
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
    poke();
    if (debug::sync_debug()) {
      debug::sync_log("awake",
                      debug::format("keep-awake screen={} (settings toggle)", stored_screen));
    }
  }
}

}  // namespace core::awake
