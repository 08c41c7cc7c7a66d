// The statuses the last pass over the port bridges published.
#include "host/core/bridges/bridges.hpp"

namespace core::bridges {

StatusMap Bridges::statuses() {
  return *state_.lock();
}

void Bridges::set_bridge_statuses(StatusMap statuses) {
  *state_.lock() = std::move(statuses);
}

}  // namespace core::bridges
