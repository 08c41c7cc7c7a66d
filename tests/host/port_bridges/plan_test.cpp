// The bridge plan as tables: candidates in, the gate's list and every
// device's statuses out, written as short texts so each case reads in a line.
#include "host/port_bridges/plan.hpp"

#include <gtest/gtest.h>

#include "shared/codec/codec.hpp"

namespace port_bridges {
namespace {

using models::PortBridge;
using models::PortBridgeServer;

// Builds candidates with small helpers, plans them with plan_port_bridges and compares the result
// as lines of text. A test describes devices through device(), host_side(), client_side() and
// offline(), changes a field where a case needs it, and passes rows to check(). There the gate's
// entries become JSON lines and the statuses become short sentences, so one mismatch shows the
// whole plan. Both lists are compared in order, so the order of entries is part of what is tested.
PortBridge host_side(std::string id, std::uint16_t port) {
  return PortBridge{std::move(id), port, PortBridgeServer::host, std::nullopt, true};
}
PortBridge client_side(std::string id, std::uint16_t port) {
  return PortBridge{std::move(id), port, PortBridgeServer::client, std::nullopt, true};
}

// An online device with bridging on and a key "SHA256:" + id.
BridgeCandidate device(std::string id, std::uint64_t since, std::vector<PortBridge> bridges) {
  // Starts from a candidate that meets each condition for an active bridge; cases then take one or
  // more of them away.
  BridgeCandidate c;
  c.name = "Phone " + id;
  c.key = "SHA256:" + id;
  // Moved last, since the name and the key above are still built from id.
  c.id = std::move(id);
  c.bridges = std::move(bridges);
  c.since = since;
  c.online = true;
  c.bridging_enabled = true;
  return c;
}

// Takes its candidate by value, so a named one passed in, such as switched_off, stays online
// itself.
BridgeCandidate offline(BridgeCandidate c) {
  c.online = false;
  return c;
}

// "device/bridge state: detail" per status, devices in map order.
std::vector<std::string> status_lines(const BridgeStatuses& statuses) {
  std::vector<std::string> lines;
  // The map runs in order of device id, so "a" comes before "b" in the expected lines even when
  // "b" was planned first.
  for (const auto& [id, list] : statuses) {
    // Gives a device with an empty list a line of its own; without it, that device would look the
    // same as one missing from the map.
    if (list.empty()) lines.push_back(id + " (none)");
    for (const auto& s : list) {
      std::string line = id + "/" + s.bridge_id + " " + std::string(codec::enum_text(s.state));
      if (s.detail) line += ": " + *s.detail;
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> entry_lines(const std::vector<BridgeEntry>& entries) {
  std::vector<std::string> lines;
  // Keeps the plan's own order, unlike the statuses, which are grouped by device.
  for (const auto& e : entries) lines.push_back(codec::to_text(e));
  return lines;
}

// One row: the inputs of a plan, then its expected entries and statuses in the line forms made
// above.
struct Case {
  std::string what;
  std::vector<BridgeCandidate> candidates;
  bool gate_running;
  std::vector<std::string> entries;
  std::vector<std::string> statuses;
};

// Compares both halves of the plan for each row and goes on after a mismatch, so one run reports
// every failing row by its text.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const BridgePlan plan = plan_port_bridges(c.candidates, c.gate_running);
    EXPECT_EQ(entry_lines(plan.entries), c.entries) << c.what;
    EXPECT_EQ(status_lines(plan.statuses), c.statuses) << c.what;
  }
}

TEST(PlanPortBridges, EntriesOfBothModes) {
  check({
      {"host side: the device listens; client side: the gate listens here",
       {device("a", 1, {host_side("web", 5173), client_side("db", 5432)})},
       true,
       {R"({"id":"a\u001fweb","mode":"listen-peer","port":5173,"target":"127.0.0.1:5173","peer":"SHA256:a"})",
        R"({"id":"a\u001fdb","mode":"listen-local","listen":"127.0.0.1:5432","target":"127.0.0.1:5432","peer":"SHA256:a"})"},
       {"a/web active", "a/db active"}},
  });
}

// Claims are settled by online first, then the lower since, then the order given. In the first row
// "b" (9) is listed before "a" (2), yet "a" gets port 3000 and "b" the conflict. With both at 5,
// "b" wins by being listed first, though "a" sorts first by id.
TEST(PlanPortBridges, FirstPresentDeviceKeepsAContestedPort) {
  // The sentence names the device holding the port, not the one refused it, and "b" gets no entry
  // while it waits.
  const std::string conflict_b =
      "b/x conflict: Port 3000 is already bridged by Phone a. It is bridged here as soon as Phone "
      "a "
      "disconnects.";
  const std::string entry_a =
      R"({"id":"a\u001fx","mode":"listen-peer","port":3000,"target":"127.0.0.1:3000","peer":"SHA256:a"})";
  // The entry "b" gets once "a" is offline; it differs from entry_a only in id and peer.
  const std::string entry_b =
      R"({"id":"b\u001fx","mode":"listen-peer","port":3000,"target":"127.0.0.1:3000","peer":"SHA256:b"})";
  check({
      {"the client registered first wins, whatever the store order",
       {device("b", 9, {host_side("x", 3000)}), device("a", 2, {host_side("x", 3000)})},
       true,
       {entry_a},
       {"a/x active", conflict_b}},
      {"when the first goes offline the other gets the port",
       {offline(device("a", 2, {host_side("x", 3000)})), device("b", 9, {host_side("x", 3000)})},
       true,
       {entry_b},
       {"a/x offline", "b/x active"}},
      {"an online device goes before an offline one with an earlier client",
       {offline(device("a", 0, {host_side("x", 3000)})), device("b", 9, {host_side("x", 3000)})},
       true,
       {entry_b},
       {"a/x offline", "b/x active"}},
      {"equal registration numbers keep the store order",
       {device("b", 5, {host_side("x", 3000)}), device("a", 5, {host_side("x", 3000)})},
       true,
       {entry_b},
       {"a/x conflict: Port 3000 is already bridged by Phone b. It is bridged here as soon as "
        "Phone b disconnects.",
        "b/x active"}},
      {"the port is shared across directions",
       {device("a", 1, {client_side("x", 3000)}), device("b", 2, {host_side("x", 3000)})},
       true,
       {R"({"id":"a\u001fx","mode":"listen-local","listen":"127.0.0.1:3000","target":"127.0.0.1:3000","peer":"SHA256:a"})"},
       {"a/x active", conflict_b}},
  });
}

// Rows combine conditions to show which one wins. The first device is switched off, offline and
// without a running gate, and reads "disabled"; the second is offline with the gate down, and
// reads "pending". Only a device past those checks is judged on its key, and then on its own
// repeated ports.
TEST(PlanPortBridges, StatusRulesInOrder) {
  BridgeCandidate switched_off = device("a", 1, {host_side("x", 80)});
  switched_off.bridging_enabled = false;
  BridgeCandidate keyless = device("a", 1, {host_side("x", 80)});
  keyless.key.reset();
  // Copied from keyless, so the two differ only in an unset key against an empty one; both must
  // give the same failure.
  BridgeCandidate empty_key = keyless;
  empty_key.key = "";
  // Switches off the first of two bridges, to show that the second is still planned and that the
  // first leaves no trace in either list.
  BridgeCandidate one_disabled = device("a", 1, {host_side("x", 80), host_side("y", 81)});
  one_disabled.bridges[0].enabled = false;
  check({
      {"bridging off wins over everything", {offline(switched_off)}, false, {}, {"a/x disabled"}},
      {"the gate not running makes even an offline device pending",
       {offline(device("a", 1, {host_side("x", 80), client_side("y", 81)}))},
       false,
       {},
       {"a/x pending: This PC's gate is not running",
        "a/y pending: This PC's gate is not running"}},
      {"offline claims nothing",
       {offline(device("a", 1, {host_side("x", 80)}))},
       true,
       {},
       {"a/x offline"}},
      {"no key",
       {keyless},
       true,
       {},
       {"a/x failed: Phone a has no key on this PC. Pair it again by scanning the QR."}},
      {"an empty key is no key",
       {empty_key},
       true,
       {},
       {"a/x failed: Phone a has no key on this PC. Pair it again by scanning the QR."}},
      {"the same port twice on one device, in either direction",
       {device("a", 1, {host_side("x", 8080), client_side("y", 8080)})},
       true,
       {R"({"id":"a\u001fx","mode":"listen-peer","port":8080,"target":"127.0.0.1:8080","peer":"SHA256:a"})"},
       {"a/x active", "a/y failed: Port 8080 is listed twice for this device."}},
      {"a bridge switched off has neither entry nor status",
       {one_disabled},
       true,
       {R"({"id":"a\u001fy","mode":"listen-peer","port":81,"target":"127.0.0.1:81","peer":"SHA256:a"})"},
       {"a/y active"}},
      {"a device without bridges has an empty list", {device("a", 1, {})}, true, {}, {"a (none)"}},
      {"no devices", {}, true, {}, {}},
  });
}

// Both candidates have id "a", and the status map has one place per id. The online one is planned
// first and adds its entry for port 80; the offline one then puts its own list in that place. So
// the entry for "x" remains while only "y" has a status.
TEST(PlanPortBridges, ALaterCandidateWithTheSameIdReplacesTheStatuses) {
  BridgeCandidate second = offline(device("a", 5, {host_side("y", 90)}));
  check({
      {"ids repeated",
       {device("a", 1, {host_side("x", 80)}), second},
       true,
       {R"({"id":"a\u001fx","mode":"listen-peer","port":80,"target":"127.0.0.1:80","peer":"SHA256:a"})"},
       {"a/y offline"}},
  });
}

}  // namespace
}  // namespace port_bridges
