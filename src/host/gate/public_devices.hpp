// What clients are shown of the paired devices: each stored device as its
// public record, with the three members that describe the moment (online,
// bound to an account, the sessions it views) taken from the host's live
// state rather than from what was last stored.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shared/models/device.hpp"
#include "shared/store/state.hpp"

namespace gate {

// One record per stored device, in the store's order. `online` holds the
// ids of the devices with a connected remote client; `viewing` the sessions
// each device views.
std::vector<models::AuthorizedDevice> public_devices(
    std::span<const store::StoredDevice> devices, const std::unordered_set<std::string>& online,
    const std::unordered_map<std::string, std::vector<std::string>>& viewing);

}  // namespace gate
