// What the host wishes of the machine's sleep: the activity sweep's two
// wishes (some running session is busy; some shows progress), each with the
// time it last changed, and the switches that allow acting on them; and the
// thread "keep-awake" (holder.hpp) that takes and lets go of logind's
// inhibitors by them. One per Core, reached through `Core::keep_awake()`;
// the thread ends with it.
//
// Lock: "keep-awake state" is a leaf; the switches and what the thread
// holds are atomics read without it. The thread never holds the lock while
// it asks logind.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "host/core/awake/holder.hpp"
#include "host/core/clock.hpp"
#include "shared/locks/mutex.hpp"

namespace core {
class Core;
}

namespace core::awake {

class KeepAwake {
 public:
  using Mono = std::chrono::steady_clock::time_point;

  explicit KeepAwake(Core& core) : core_(core) {}
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
  // Stops the thread, which lets go of what it holds.
  ~KeepAwake();

  // Starts the thread "keep-awake", once; its delays go by `clock`.
  void start(std::shared_ptr<Clock> clock, Power power);

  // The machine is kept from sleeping now (the system lock is held).
  bool holding() const { return holding_.load(); }
  // What the status reports: held, not held, or unsupported when logind is
  // absent.
  Inhibition inhibition();

  // Keep the device awake at all; also keep the display on.
  std::atomic<bool> allowed{false};
  std::atomic<bool> screen{false};

  // Each answers whether the wish changed.
  bool set_busy(bool wish, Mono now);
  bool set_active(bool wish, Mono now);
  // Output happened in some session (the output handler's first step, and
  // the input path's after a write): with both switches on, the time is
  // kept, at most once per two seconds, without a lock.
  void note_output(Mono now);
  // The last output noted; none before the first.
  std::optional<Mono> last_output() const;
  // Sets a switch and wakes the service when it changed.
  void set_allowed(bool on);
  void set_screen(bool on);

  // After the stored keep-awake switches changed: `allowed` takes the
  // stored "keep device awake" (`reason` names the change in the sync log),
  // then the screen switch follows the stored "keep screen on".
  void follow_settings(bool stored_allowed, std::string_view reason);
  // The screen switch takes the stored "keep screen on".
  void apply_keep_screen_on();

  struct Wishes {
    bool busy = false;
    bool active = false;
    std::optional<Mono> changed_at;
  };
  Wishes wishes();

  std::condition_variable changed;

 private:
  struct State {
    Wishes wishes;
    // Progress began since the thread last looked. A program that reports
    // progress in a session that is not active has it cleared by the next
    // sweep, a quarter of a second later at most; the thread, woken late on
    // a loaded machine, must still hold for it.
    bool progress_began = false;
    std::uint64_t pokes = 0;  // moves on with every change the thread must see
    bool stop = false;
  };
  // Counts a change and wakes the thread.
  void poke();
  void run(std::shared_ptr<Clock> clock);
  // Records whether logind answered; logs its absence once.
  void note_support(bool present);

  Core& core_;
  locks::Mutex<State> state_{"keep-awake state"};
  Power power_;
  std::thread thread_;
  std::atomic<bool> holding_{false};
  // 0 not known yet, 1 logind answers, 2 it does not.
  std::atomic<int> support_{0};
  // Milliseconds of the steady clock's epoch; `never` before the first note.
  static constexpr std::int64_t never = -1;
  std::atomic<std::int64_t> last_output_ms_{never};
};

}  // namespace core::awake
