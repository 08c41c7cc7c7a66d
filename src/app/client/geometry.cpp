/*
 * Thins out window reports before they reach the connection, and works out window positions and
 * progress values. The reporter queues reports for one worker thread, which alone owns the
 * debounce, so that needs no lock. The worker sleeps until the next report or the debounce's
 * deadline; the destructor ends the queue and joins the thread.
 */
#include "app/client/geometry.hpp"

#include <algorithm>

#include "app/client/connection.hpp"
#include "shared/debug/thread_tag.hpp"

namespace client {

void GeometryDebounce::observe(const desktop_pipe::ObservedWindow& report, Clock::time_point now) {
  newest_ = report;
  last_ = now;
}

std::optional<desktop_pipe::ObservedWindow> GeometryDebounce::due(Clock::time_point now) {
  // Each report restarts the quiet time: with 500 ms, reports at 0, 200 and 400 give one send at
  // 900, carrying the last.
  if (!newest_ || now - last_ < quiet_) return std::nullopt;
  auto report = newest_;
  newest_.reset();
  return report;
}

std::optional<GeometryDebounce::Clock::time_point> GeometryDebounce::deadline() const {
  if (!newest_) return std::nullopt;
  return last_ + quiet_;
}

GeometryReporter::GeometryReporter(std::shared_ptr<Connection> connection) {
  thread_ = std::thread(debug::with_thread_tag("window-geometry", [this, connection] {
    using Queue = base::OutboundQueue<desktop_pipe::ObservedWindow>;
    GeometryDebounce debounce;
    for (;;) {
      auto deadline = debounce.deadline().value_or(GeometryDebounce::Clock::time_point::max());
      std::optional<desktop_pipe::ObservedWindow> report;
      auto popped = queue_.wait_pop(report, deadline);
      auto now = GeometryDebounce::Clock::now();
      if (popped == Queue::Popped::item) debounce.observe(*report, now);
      // At the end of the queue the time is taken as the maximum, so a report still waiting is
      // sent without its quiet time.
      if (auto send = debounce.due(
              popped == Queue::Popped::end ? GeometryDebounce::Clock::time_point::max() : now)) {
        connection->send(desktop_pipe::client_msg::Geometry{*send});
      }
      if (popped == Queue::Popped::end) return;
    }
  }));
}

GeometryReporter::~GeometryReporter() {
  queue_.finish();
  if (thread_.joinable()) thread_.join();
}

void GeometryReporter::observe(const desktop_pipe::ObservedWindow& report) {
  queue_.push(report);
}

desktop_pipe::Placement clamp_to_screens(desktop_pipe::Placement placement,
                                         const std::vector<Area>& work_areas) {
  if (!placement.position || work_areas.empty()) return placement;
  double x = (*placement.position)[0];
  double y = (*placement.position)[1];
  double width = placement.size[0];
  for (const Area& area : work_areas) {
    // Edges that only touch do not count: on an area from 0 to 1920, a window at x 1920 is off it.
    bool across = x < area.x + area.width && x + width > area.x;
    bool down = y < area.y + area.height && y + title_bar_height > area.y;
    if (across && down) return placement;
  }
  const Area& home = work_areas.front();
  // On an area 1920 wide at 0, a window 800 wide gets x 560; one 2400 wide gets 0, not -240.
  double nx = home.x + std::max(0.0, (home.width - placement.size[0]) / 2);
  double ny = home.y + std::max(0.0, (home.height - placement.size[1]) / 2);
  placement.position = desktop_pipe::Pair{nx, ny};
  return placement;
}

std::optional<double> progress_fraction(std::uint8_t state, std::uint32_t progress) {
  if (state != 1 && state != 2 && state != 4) return std::nullopt;
  // Progress 42 gives 0.42 and 250 gives 1.
  return std::min<std::uint32_t>(progress, 100) / 100.0;
}

}  // namespace client
