// What the host wishes of the machine's sleep: the activity sweep's two
// wishes (some running session is busy; some shows progress), each with the
// time it last changed, and the switches that allow acting on them. The
// service that holds the power assertions waits on `changed`. One per Core,
// reached through `Core::keep_awake()`.
//
// Lock: "keep-awake state" is a leaf; the switches are atomics read without
// it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string_view>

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
  Core& core_;
  locks::Mutex<Wishes> state_{"keep-awake state"};
  // Milliseconds of the steady clock's epoch; `never` before the first note.
  static constexpr std::int64_t never = -1;
  std::atomic<std::int64_t> last_output_ms_{never};
};

}  // namespace core::awake
