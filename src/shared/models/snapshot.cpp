/*
 * Defines the snapshot's special members and rounds a configured threshold to a listed step.
 */
#include "shared/models/snapshot.hpp"

namespace models {

// Defaulted memberwise, so a new field joins copies, moves and equality by itself.
HostSnapshot::HostSnapshot() = default;
HostSnapshot::HostSnapshot(const HostSnapshot& other) = default;
HostSnapshot::HostSnapshot(HostSnapshot&& other) noexcept = default;
HostSnapshot& HostSnapshot::operator=(const HostSnapshot& other) = default;
HostSnapshot& HostSnapshot::operator=(HostSnapshot&& other) noexcept = default;
HostSnapshot::~HostSnapshot() = default;
bool HostSnapshot::operator==(const HostSnapshot& other) const = default;

// Distances subtract the smaller from the larger, as unsigned values would wrap. 11500 is 3500
// from both 8000 and 15000 and gives 8000; 0 gives 5000.
std::uint64_t completion_notice_step(std::uint64_t configured_ms) {
  std::uint64_t best = kCompletionNoticeSteps[0];
  for (std::uint64_t step : kCompletionNoticeSteps) {
    std::uint64_t distance = step > configured_ms ? step - configured_ms : configured_ms - step;
    std::uint64_t best_distance =
        best > configured_ms ? best - configured_ms : configured_ms - best;
    // Ascending steps: only a strictly nearer one replaces, so ties keep the smaller.
    if (distance < best_distance) best = step;
  }
  return best;
}

}  // namespace models
