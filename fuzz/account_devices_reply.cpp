// Any bytes as the account service's answer to the device registry or to a
// bind code, never a crash; a registry reply that reads goes through the
// list rules, whose results keep their promises: only ids the inputs hold,
// and a departing list of valid, paired ids, each once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/account_devices/rules.hpp"
#include "host/provisioning/bind_records.hpp"
#include "shared/codec/codec.hpp"

namespace {

bool within(const std::vector<std::string>& ids, const std::vector<std::string>& pool) {
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return std::find(pool.begin(), pool.end(), id) != pool.end();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto redeemed = codec::from_text<provisioning::RedeemReply>(bytes)) {
    (void)provisioning::is_host_secret(redeemed->host_secret);
  }
  auto reply = codec::from_text<account_devices::DevicesReply>(bytes);
  if (!reply) return 0;

  // The host as the reply might find it: every id the reply names is
  // paired, asked about and refused here.
  store::StoredState state;
  std::vector<std::string> named;
  for (const auto& d : reply->devices) {
    if (d.device_id) named.push_back(*d.device_id);
  }
  named.insert(named.end(), reply->revoked_device_ids.begin(), reply->revoked_device_ids.end());
  named.insert(named.end(), reply->signed_out_device_ids.begin(),
               reply->signed_out_device_ids.end());
  for (const std::string& id : named) {
    store::StoredDevice device;
    device.device.id = id;
    state.devices.push_back(device);
  }
  const std::vector<models::AccountDevice> previous = {models::AccountDevice{}};

  const auto departed = account_devices::departed_device_ids(reply->devices, previous);
  if (!within(departed, named)) std::abort();
  const auto confirmed = account_devices::confirmed_signed_out(named, reply->signed_out_device_ids);
  if (!within(confirmed, reply->signed_out_device_ids)) std::abort();
  const auto next = account_devices::next_departing(
      {named, reply->revoked_device_ids, departed, confirmed, reply->devices, state});
  if (std::set<std::string>(next.begin(), next.end()).size() != next.size()) std::abort();
  for (const std::string& id : next) {
    if (!account_devices::is_device_id(id) || !within({id}, named) || within({id}, confirmed)) {
      std::abort();
    }
  }
  const auto dropped = account_devices::refusals_no_longer_needed(named, reply->devices);
  if (!within(dropped, named)) std::abort();
  if (reply->devices.size() >= account_devices::kMaxListed && !dropped.empty()) std::abort();

  // What was read writes and reads back the same.
  auto again = codec::from_text<account_devices::DevicesReply>(codec::to_text(*reply));
  if (!again || again->devices != reply->devices || again->ca_fp != reply->ca_fp) std::abort();
  return 0;
}
