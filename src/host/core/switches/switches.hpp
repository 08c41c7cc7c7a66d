// The host's switches: each is stored in the settings and shown to every
// window and client, and some carry a change further (the keep-awake pair
// drives the keep-awake service, "one window for all projects" closes the
// other windows, the notice switches take back queued notices, sync debug
// starts its log). One table row per switch says which; one per Core,
// reached through `Core::switches()`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/core/switches/switch.hpp"
#include "shared/base/result.hpp"

namespace core {
class Core;
}

namespace core::switches {

class Switches {
 public:
  explicit Switches(Core& core) : core_(core) {}
  Switches(const Switches&) = delete;
  Switches& operator=(const Switches&) = delete;

  // Stores and saves the switch under "desktop state", carries the change
  // further with no lock held, then broadcasts. A failed save keeps the
  // change in memory, is broadcast and is returned; for the notice
  // switches and sync debug it ends the change there instead. `window`: the
  // window that asked, which "one window for all projects" keeps (the
  // focused one when none or unknown).
  base::Result<void> set(Switch which, bool on,
                         const std::optional<std::string>& window = std::nullopt);
  // The stored value.
  bool get(Switch which);

  // One row of the table, and what a change leaves for its steps after the
  // lock; both are defined beside the table.
  struct Row;
  struct Followup;

 private:
  // The table lives in a member so that its rows may reach Core's flags.
  static const Row& row_of(Switch which);
  friend std::string_view switch_name(Switch which);

  Core& core_;
};

}  // namespace core::switches
