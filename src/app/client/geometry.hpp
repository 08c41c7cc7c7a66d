// Window geometry on this side of the pipe: the debounce of the reports a
// drag or resize produces (one "geometry" message 500 ms after the last
// change), and where a new window may go so that its title bar lands on a
// monitor that still exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "shared/base/outbound_queue.hpp"
#include "shared/desktop_pipe/window_records.hpp"

namespace client {

class Connection;

inline constexpr std::chrono::milliseconds geometry_quiet{500};

// Keeps the newest report until `quiet` passes without another. Pure: the
// caller gives the time.
class GeometryDebounce {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GeometryDebounce(std::chrono::milliseconds quiet = geometry_quiet) : quiet_(quiet) {}

  void observe(const desktop_pipe::ObservedWindow& report, Clock::time_point now);
  // The report to send once the quiet time has passed, and forgets it.
  std::optional<desktop_pipe::ObservedWindow> due(Clock::time_point now);
  std::optional<Clock::time_point> deadline() const;

 private:
  std::chrono::milliseconds quiet_;
  std::optional<desktop_pipe::ObservedWindow> newest_;
  Clock::time_point last_{};
};

// The thread "window-geometry": takes reports from the main thread and sends
// the host one `geometry` per burst.
class GeometryReporter {
 public:
  explicit GeometryReporter(std::shared_ptr<Connection> connection);
  ~GeometryReporter();
  void observe(const desktop_pipe::ObservedWindow& report);

 private:
  base::OutboundQueue<desktop_pipe::ObservedWindow> queue_{{}};
  std::thread thread_;
};

// A rectangle in logical points.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

// The height of the strip at a window's top that must be reachable to move it.
inline constexpr double title_bar_height = 32;

// `placement` unchanged when it has no position or its title bar meets one
// of the work areas; otherwise its position moved onto the first area
// (centred, or at the area's corner when the window is larger).
desktop_pipe::Placement clamp_to_screens(desktop_pipe::Placement placement,
                                         const std::vector<Area>& work_areas);

// The progress bar a taskbar state shows: the value capped at 100, as a
// fraction, for "value" (1), "error" (2) and "paused" (4); none for "clear"
// (0), "indeterminate" (3) and anything else.
std::optional<double> progress_fraction(std::uint8_t state, std::uint32_t progress);

}  // namespace client
