/*
 * Finds the group that knows an operation's name by asking each in turn, for its lane in `kind`
 * and for its outcome in `run`; both walk the same table, and the first group that answers ends
 * the search.
 */
#include "host/desktop_ops/desktop_ops.hpp"

#include <array>
#include <optional>

#include "host/desktop_ops/devices.hpp"
#include "host/desktop_ops/host_ops.hpp"
#include "host/desktop_ops/projects.hpp"
#include "host/desktop_ops/sessions.hpp"
#include "host/desktop_ops/settings.hpp"

namespace desktop_ops {

namespace {

// The groups, in the order a name is offered to them.
struct Group {
  // Both functions answer nullopt for a name that is not the group's.
  std::optional<Lane> (*kind)(std::string_view name);
  std::optional<Outcome> (*run)(Services& services, const std::string& label, std::string_view name,
                                const nlohmann::json& args);
};

constexpr std::array groups{
    Group{projects::kind, projects::run}, Group{sessions::kind, sessions::run},
    Group{devices::kind, devices::run},   Group{settings::kind, settings::run},
    Group{host_ops::kind, host_ops::run},
};

}  // namespace

Lane kind(std::string_view name) {
  for (const Group& group : groups) {
    if (auto lane = group.kind(name)) return *lane;
  }
  return Lane::unknown;
}

Outcome run(Services& services, const std::string& label, std::string_view name,
            const nlohmann::json& args) {
  for (const Group& group : groups) {
    // A failed operation is still an outcome, so its error is returned and no later group is
    // tried.
    if (auto outcome = group.run(services, label, name, args)) return std::move(*outcome);
  }
  return base::fail("unknown desktop command: " + std::string(name));
}

}  // namespace desktop_ops
