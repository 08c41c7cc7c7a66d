// The registry's list rules: what is declared, which ids the account is
// asked about, and which certificate refusals are dropped.
#include "host/account_devices/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/codec/codec.hpp"

namespace account_devices {
namespace {

using Ids = std::vector<std::string>;

// Builds a stored device with a fixed pairing time, so that a test varies only the id and the time
// last seen. The default last-seen text is empty, which does not parse as a time.
store::StoredDevice device(const std::string& id, const std::string& last_seen = "") {
  store::StoredDevice d;
  d.device.id = id;
  d.device.added_at = "2026-01-01T00:00:00Z";
  d.device.last_seen_at = last_seen;
  return d;
}

models::AccountDevice listed(const std::string& id) {
  models::AccountDevice d;
  d.device_id = id;
  return d;
}

TEST(AccountDeviceRules, DeviceIdShape) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The lengths 128 and 129 stand on both sides of the limit. A dash or an underscore is accepted
  // inside an id but not as its first character, and the two UTF-8 bytes of the accented letter
  // are refused.
  const Case cases[] = {
      {"a", true},
      {"Pixel-7.a:b_c", true},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"", false},
      {"-lead", false},
      {"_lead", false},
      {"has space", false},
      {"slash/inside", false},
      {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_device_id(c.id), c.valid) << c.id;
}

TEST(AccountDeviceRules, Rfc3339Millis) {
  // The fraction counts: 1 s and .250 make 1250. The offset is taken off, so 01:00 at +01:00 is
  // midnight UTC, which is 0.
  EXPECT_EQ(rfc3339_millis("1970-01-01T00:00:01.250Z"), 1250);
  EXPECT_EQ(rfc3339_millis("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_EQ(rfc3339_millis("yesterday"), std::nullopt);
  EXPECT_EQ(rfc3339_millis(""), std::nullopt);
}

TEST(AccountDeviceRules, OnlyTheFiftyMostRecentlySeenAreDeclaredUnparsableLast) {
  store::StoredState state;
  // 60 devices: d00 .. d54 seen at second 0 .. 54, d55 .. d59 never parsable.
  for (int i = 0; i < 60; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "d%02d", i);
    char seen[32];
    std::snprintf(seen, sizeof seen, "2026-01-01T00:00:%02dZ", i);
    state.devices.push_back(device(id, i < 55 ? seen : "not a time"));
  }
  const auto declared = declarations_for(state);
  // 55 devices with a readable time compete for 50 places, newest first: d54 down to d05 fill
  // them. d00 to d04 and the five unreadable ones fall out.
  ASSERT_EQ(declared.size(), 50u);
  EXPECT_EQ(declared.front().device_id, "d54");
  EXPECT_EQ(declared.back().device_id, "d05");

  // With few devices the unparsable ones come last, ties by id.
  store::StoredState few;
  few.devices = {device("b", "junk"), device("z", "2026-01-01T00:00:00Z"), device("a", "junk"),
                 device("y", "2026-01-01T00:00:00Z")};
  Ids order;
  for (const auto& d : declarations_for(few)) order.push_back(d.device_id);
  // "y" and "z" share one instant and "a" and "b" share having none, so within each pair the id
  // decides, whatever the order in the store.
  EXPECT_EQ(order, (Ids{"y", "z", "a", "b"}));
}

TEST(AccountDeviceRules, DeclarationsLeaveOutWhatIsUnknown) {
  store::StoredState state;
  state.devices = {device("phone", "junk")};
  state.devices[0].device.added_at = "1970-01-01T00:00:02Z";
  DevicesRequest request{"host", std::nullopt, declarations_for(state), {}};
  // The pairing time of 2 s after the epoch is written as 2000 milliseconds. An unset endpoint or
  // hash and an empty departing list leave their keys out; they are not written as null or [].
  EXPECT_EQ(codec::to_text(request),
            R"({"hostId":"host","devices":[{"deviceId":"phone","pairedAt":2000}]})");
  request.endpoint_id = "ep";
  request.departing = {"gone"};
  state.devices[0].android_id_hash = "ab";
  request.devices = declarations_for(state);
  EXPECT_EQ(codec::to_text(request),
            R"({"hostId":"host","endpointId":"ep","devices":[{"deviceId":"phone",)"
            R"("androidIdHash":"ab","pairedAt":2000}],"departing":["gone"]})");
}

TEST(AccountDeviceRules, ARepliesMembersMayAllBeAbsent) {
  auto reply = codec::from_text<DevicesReply>(R"({"other":1})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->devices.empty());
  EXPECT_EQ(reply->ca_fp, std::nullopt);
  EXPECT_FALSE(codec::from_text<DevicesReply>("[]"));
}

TEST(AccountDeviceRules, DepartedAndConfirmed) {
  std::vector<models::AccountDevice> previous = {listed("a"), models::AccountDevice{}, listed("b"),
                                                 listed("c")};
  std::vector<models::AccountDevice> current = {listed("b")};
  // The entry without an id must not count as departed. Both results keep the order of their first
  // argument: "x" comes before "z" although the second list has them the other way round.
  EXPECT_EQ(departed_device_ids(previous, current), (Ids{"a", "c"}));
  EXPECT_EQ(confirmed_signed_out(Ids{"x", "y", "z"}, Ids{"z", "x", "q"}), (Ids{"x", "z"}));
}

TEST(AccountDeviceRules, NextDepartingKeepsOnlyPairedUnconfirmedValidIdsOnce) {
  store::StoredState state;
  for (const char* id : {"late", "gone", "sent", "listed", "confirmed"}) {
    state.devices.push_back(device(id));
  }
  const Ids current = {"late", "sent", "listed", "confirmed", "bad id"};
  const Ids sent = {"sent", "listed", "confirmed", "dropped"};
  const Ids departed = {"gone", "late", "unpaired"};
  const Ids confirmed = {"confirmed"};
  const std::vector<models::AccountDevice> reply = {listed("listed")};
  // "late" is both current and departed but appears once. "sent" stays because nothing has
  // answered for it, while "listed" is back in the reply and "confirmed" is settled. "bad id",
  // "dropped" and "unpaired" match no stored device.
  EXPECT_EQ(next_departing({current, sent, departed, confirmed, reply, state}),
            (Ids{"late", "gone", "sent"}));
}

TEST(AccountDeviceRules, RefusalsAreDroppedOnlyAgainstAShortList) {
  const Ids refused = {"kept", "dropped"};
  std::vector<models::AccountDevice> reply = {listed("kept")};
  EXPECT_EQ(refusals_no_longer_needed(refused, reply), (Ids{"dropped"}));
  while (reply.size() < 50) reply.push_back(listed("other"));
  // With 50 entries in the reply, being absent from it no longer counts, so even "dropped" stays
  // refused.
  EXPECT_TRUE(refusals_no_longer_needed(refused, reply).empty());
}

}  // namespace
}  // namespace account_devices
