#include "shared/locks/ranks.hpp"

#include <algorithm>
#include <array>

namespace locks {

namespace {

// Lower ranks are taken first. Locks of one rank are never held together,
// so most leaves share a rank; a new lock gets a rank here before its first
// use, in the place docs/architecture.md gives it.
constexpr std::array table{
    // Held across a whole control operation that rewrites the user's files
    // (startup files, the background unit, the update staging), one writer
    // each; whatever the operation needs comes after.
    RankEntry{"shell startup files", 10},
    RankEntry{"background unit", 10},
    RankEntry{"update files", 10},
    // Held across one whole launch of the gate: before its state, the
    // desktop state and the client registry it broadcasts through.
    RankEntry{"gate launch", 20},
    // Held across the look, connect or launch and store of the keeper's
    // client, so that two first tabs never start two keepers.
    RankEntry{"keeper launch", 30},
    // Held across one whole save of the session records, which are built
    // under "desktop state".
    RankEntry{"session records", 40},
    // Never nested with "desktop state": what one holds is copied and the
    // lock released before the other is taken. Ranked before it so that a
    // client sent to while "desktop state" is held stops a checked build.
    RankEntry{"remote clients", 45},
    // The host's state; held for short stretches with only leaves under it.
    RankEntry{"desktop state", 50},
    // The keeper's one lock; only its unnamed queues come under it.
    RankEntry{"host state", 50},
    // One digest of the executable at a time, before its cached answer.
    RankEntry{"host copy digest", 70},
    // Held across one step of the overlay supervisor, which asks the gate
    // for its address ("gate") while it starts a node.
    RankEntry{"overlay", 75},
    // Leaves: nothing is taken while one is held.
    RankEntry{"pty client", 80},
    RankEntry{"default terminal cache", 80},
    RankEntry{"size", 80},
    RankEntry{"reader", 80},
    RankEntry{"routes", 80},
    RankEntry{"pending", 80},
    RankEntry{"meta", 80},
    RankEntry{"resume batch", 80},
    RankEntry{"pending focus", 80},
    RankEntry{"presence cache", 80},
    RankEntry{"viewing cache", 80},
    RankEntry{"bridge state", 80},
    RankEntry{"gate", 80},
    RankEntry{"firewall status", 80},
    RankEntry{"keep-awake state", 80},
    RankEntry{"last dock state", 80},
    RankEntry{"bell sound state", 80},
    RankEntry{"notice outbox", 80},
    RankEntry{"notice recalls", 80},
    RankEntry{"refresh gate", 80},
    RankEntry{"bridge entries", 80},
    RankEntry{"bridge answered targets", 80},
    RankEntry{"device bridge reports", 80},
    RankEntry{"bridge pending since", 80},
    RankEntry{"held devices", 80},
    RankEntry{"bridge reloads", 80},
    RankEntry{"gate files", 80},
    RankEntry{"gate file", 80},
    RankEntry{"update status", 80},
    RankEntry{"update manifest", 80},
    RankEntry{"connectivity stop", 80},
    RankEntry{"host copy path", 80},
    // The desktop application's: none is held while another is taken.
    RankEntry{"leaving", 80},
    RankEntry{"projects", 80},
    RankEntry{"host status", 80},
    RankEntry{"startup", 80},
    // The sync-debug record of who holds "desktop state": always last.
    RankEntry{"inner scope trace", 90},
};

constexpr bool names_unique() {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}
static_assert(names_unique(), "a lock name is ranked twice");

}  // namespace

std::span<const RankEntry> rank_table() {
  return table;
}

std::optional<int> rank_of(std::string_view name) {
  auto found =
      std::find_if(table.begin(), table.end(), [&](const RankEntry& e) { return e.name == name; });
  if (found == table.end()) return std::nullopt;
  return found->rank;
}

}  // namespace locks
