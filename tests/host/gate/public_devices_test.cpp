/*
 * Checks that the device list takes its live members from the caller and the record: online from a
 * list of ids, viewing_session_ids from a map keyed by id, and account_bound from whether the
 * record has an account. The other members are copied in stored order, so each expected device
 * starts as a copy of the stored one.
 */
#include "host/gate/public_devices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gate {
namespace {

// The id also goes into the name and fingerprint, so mixed-up records cannot compare equal.
store::StoredDevice stored(std::string id) {
  store::StoredDevice d;
  d.device.id = std::move(id);
  d.device.name = "Phone " + d.device.id;
  d.device.platform = "ios";
  d.device.added_at = "2026-01-01T00:00:00+00:00";
  d.device.last_seen_at = "2026-01-02T00:00:00+00:00";
  d.device.push_ready = true;
  d.device.port_bridging.enabled = true;
  d.device.port_bridging.auto_disable_minutes = 7;
  d.device.key_fingerprint = "SHA256:" + d.device.id;
  d.device.via = "certificate";
  d.public_key = "ssh-ed25519 AAAA";
  return d;
}

TEST(PublicDevices, LiveMembersComeFromTheHostNotTheStore) {
  std::vector<store::StoredDevice> devices = {stored("a"), stored("b"), stored("c")};
  // What was last stored must not show through.
  devices[0].device.online = true;
  // Stale on purpose: this record has no account, so the flag has to come out false.
  devices[0].device.account_bound = true;
  devices[0].device.viewing_session_ids = {"old"};
  devices[1].account = "acct-1";

  // The ids "unknown" and "x" belong to no stored device and must not add records.
  const auto shown =
      public_devices(devices, {"b", "unknown"}, {{"c", {"s1", "s2"}}, {"x", {"s3"}}});
  ASSERT_EQ(shown.size(), 3u);

  models::AuthorizedDevice a = devices[0].device;
  a.online = false;
  a.account_bound = false;
  a.viewing_session_ids = {};
  EXPECT_EQ(shown[0], a);

  models::AuthorizedDevice b = devices[1].device;
  b.online = true;
  b.account_bound = true;
  EXPECT_EQ(shown[1], b);

  models::AuthorizedDevice c = devices[2].device;
  c.viewing_session_ids = {"s1", "s2"};
  EXPECT_EQ(shown[2], c);
}

TEST(PublicDevices, NoDevicesNoRecords) {
  EXPECT_TRUE(public_devices({}, {"a"}, {}).empty());
}

}  // namespace
}  // namespace gate
