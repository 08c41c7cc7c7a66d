// The three refinements of the plan's statuses, each as a table: the gate's
// report, the devices' reports, and the pending time-out over a manual clock.
#include "host/port_bridges/refine.hpp"

#include <gtest/gtest.h>

#include "host/port_bridges/bridge_key.hpp"

namespace port_bridges {
namespace {

using models::PortBridgeState;
using models::PortBridgeStatus;
using State = models::PortBridgeState;

// Runs each refinement on hand-built statuses, without the planner. All three edit the statuses
// they are given in place, so each case starts from a fresh set and compares it afterwards. The
// gate and device reports may only turn an active bridge into a failed one. The time-out works on
// pending bridges instead, and carries a map of first-seen instants from call to call, so its
// steps depend on the calls before them.
const BridgeEntry kRefinePeer{bridge_key("d", "web"), BridgeMode::listen_peer, 5173,
                              std::nullopt,           "127.0.0.1:5173",        "SHA256:d"};
const BridgeEntry kRefineLocal{bridge_key("d", "db"), BridgeMode::listen_local, std::nullopt,
                               "127.0.0.1:5432",      "127.0.0.1:5432",         "SHA256:d"};

// The order matters: "web" is first and "db" second, and the tests compare whole lists or index
// [0] by it.
BridgeStatuses two_active() {
  return {{"d", {{"web", State::active, std::nullopt}, {"db", State::active, std::nullopt}}}};
}

// White space goes from both ends only, so the two blanks inside "a  b" stay. The leading blank
// belongs to the suffix, so a sentence can append it directly, and nothing is left over when the
// error is blank.
TEST(ErrorSuffix, TrimsAndWrapsOrGivesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"refused", " (refused)"},
      {"  refused \n", " (refused)"},
      {"\xC2\xA0timed out\xE3\x80\x80", " (timed out)"},  // Unicode white space too
      {"a  b", " (a  b)"},
      {"", ""},
      {" \t\r\n", ""},
  };
  for (const auto& [error, suffix] : cases) EXPECT_EQ(error_suffix(error), suffix) << error;
}

// The state and the mode together choose one of four sentences, and the gate's error is trimmed
// into brackets: " refused " becomes "(refused)". The later rows change one part of the report at
// a time, a state, its letter case, a device, a bridge or the separator, and nothing may change.
TEST(ApplyGateStatuses, FailsActiveBridgesWithTheSentenceForStateAndMode) {
  struct Case {
    std::string what;
    NodeBridgeStatus report;
    PortBridgeStatus web;  // the listen-peer bridge afterwards
    PortBridgeStatus db;   // the listen-local bridge afterwards
  };
  const PortBridgeStatus web_active{"web", State::active, std::nullopt};
  const PortBridgeStatus db_active{"db", State::active, std::nullopt};
  const Case cases[] = {
      {"unreachable, listen-peer",
       {kRefinePeer.id, "unreachable", " refused "},
       {"web", State::failed,
        "Nothing answered on 127.0.0.1:5173 on this PC (refused). Start the service on that port."},
       db_active},
      {"unreachable, listen-peer, blank error",
       {kRefinePeer.id, "unreachable", "  "},
       {"web", State::failed,
        "Nothing answered on 127.0.0.1:5173 on this PC. Start the service on that port."},
       db_active},
      {"unreachable, listen-local",
       {kRefineLocal.id, "unreachable", "reset"},
       web_active,
       {"db", State::failed,
        "The device did not answer on port 5432 (reset). Check that the service is running on it, "
        "and that the device is connected."}},
      {"failed, listen-local",
       {kRefineLocal.id, "failed", "address in use"},
       web_active,
       {"db", State::failed,
        "127.0.0.1:5432 could not be opened on this PC; another program is probably already using "
        "it (address in use)."}},
      {"failed, listen-peer, no error",
       {kRefinePeer.id, "failed", ""},
       {"web", State::failed, "Port 5173 could not be bridged by this PC's gate."},
       db_active},
      {"other gate states are ignored", {kRefinePeer.id, "active", "x"}, web_active, db_active},
      {"state compared exactly", {kRefinePeer.id, "Failed", "x"}, web_active, db_active},
      {"unknown device", {bridge_key("e", "web"), "failed", ""}, web_active, db_active},
      {"unknown bridge", {bridge_key("d", "ssh"), "failed", ""}, web_active, db_active},
      {"no separator", {"dweb", "failed", ""}, web_active, db_active},
  };
  for (const Case& c : cases) {
    BridgeStatuses statuses = two_active();
    apply_gate_statuses(statuses, {kRefinePeer, kRefineLocal}, {c.report});
    // Both bridges are compared, so a report that spills over to the other bridge fails the row.
    const std::vector<PortBridgeStatus> expected{c.web, c.db};
    EXPECT_EQ(statuses.at("d"), expected) << c.what;
  }
}

// Each state gets both kinds of report that would fail an active bridge. The detail must survive
// too, so the reason given by the plan is not overwritten.
TEST(ApplyGateStatuses, LeavesStatusesThatAreNotActive) {
  for (State state : {State::conflict, State::failed, State::pending, State::offline}) {
    BridgeStatuses statuses{{"d", {{"web", state, "as planned"}}}};
    const BridgeStatuses before = statuses;
    apply_gate_statuses(statuses, {kRefinePeer},
                        {{kRefinePeer.id, "failed", "x"}, {kRefinePeer.id, "unreachable", ""}});
    EXPECT_EQ(statuses, before);
  }
}

// Both reports would fail an active bridge, but the first has already made it failed, and a failed
// bridge is left alone. The detail therefore holds "first".
TEST(ApplyGateStatuses, TheFirstReportForABridgeDecides) {
  BridgeStatuses statuses = two_active();
  apply_gate_statuses(
      statuses, {kRefinePeer, kRefineLocal},
      {{kRefinePeer.id, "failed", "first"}, {kRefinePeer.id, "unreachable", "second"}});
  EXPECT_EQ(statuses.at("d")[0].detail,
            "Port 5173 could not be bridged by this PC's gate (first).");
}

// The device's own sentence is used as it is, and a stock one stands in when there is none. Only a
// reported "failed" counts: a device saying "pending" or "conflict" leaves the bridge active.
TEST(ApplyDeviceReports, FailsActiveBridgesTheDeviceCouldNotOpen) {
  struct Case {
    std::string what;
    DeviceReports reports;
    std::vector<PortBridgeStatus> expected;
  };
  const Case cases[] = {
      {"reported detail",
       {{"d", {{"web", State::failed, "Port 5173 is in use on the phone."}}}},
       {{"web", State::failed, "Port 5173 is in use on the phone."},
        {"db", State::active, std::nullopt}}},
      {"no detail",
       {{"d", {{"db", State::failed, std::nullopt}}}},
       {{"web", State::active, std::nullopt},
        {"db", State::failed, "The device could not open its side of this bridge."}}},
      {"other reported states are ignored",
       {{"d", {{"web", State::pending, "x"}, {"db", State::conflict, "y"}}}},
       {{"web", State::active, std::nullopt}, {"db", State::active, std::nullopt}}},
      {"unknown device and bridge",
       {{"e", {{"web", State::failed, "x"}}}, {"d", {{"ssh", State::failed, "x"}}}},
       {{"web", State::active, std::nullopt}, {"db", State::active, std::nullopt}}},
  };
  for (const Case& c : cases) {
    BridgeStatuses statuses = two_active();
    apply_device_reports(statuses, c.reports);
    EXPECT_EQ(statuses.at("d"), c.expected) << c.what;
  }

  // "web" is not active and "e" has no bridges, so neither report may change a status or add one.
  BridgeStatuses conflict{{"d", {{"web", State::conflict, "taken"}}}, {"e", {}}};
  const BridgeStatuses before = conflict;
  apply_device_reports(
      conflict, {{"d", {{"web", State::failed, "x"}}}, {"e", {{"web", State::failed, "x"}}}});
  EXPECT_EQ(conflict, before);
}

// The time is passed in, so ten seconds go by without waiting. The steps share one map, and their
// order matters: the first call records t0 and the later ones measure from it.
TEST(TrackPendingSince, FailsBridgesPendingForTenSeconds) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  const std::string gate_down = "This PC's gate is not running";
  // Builds the statuses anew for each step, as the planner would, since a timed-out call has
  // overwritten them with failures.
  auto pending = [&] {
    return BridgeStatuses{{"d",
                           {{"web", State::pending, gate_down},
                            {"db", State::pending, std::nullopt},
                            {"ok", State::active, std::nullopt}}},
                          {"e", {{"x", State::pending, "Waiting..."}}}};
  };
  // Starts with a key that is in none of the statuses; the first call must remove it.
  PendingSince since{{bridge_key("gone", "x"), t0}};

  BridgeStatuses statuses = pending();
  track_pending_since(statuses, since, t0);
  EXPECT_EQ(statuses, pending());
  // One instant for each pending bridge: the active "ok" gets none, and "gone" has been dropped.
  const PendingSince expected_since{
      {bridge_key("d", "db"), t0}, {bridge_key("d", "web"), t0}, {bridge_key("e", "x"), t0}};
  EXPECT_EQ(since, expected_since);

  statuses = pending();
  // One millisecond short of the limit, so nothing changes yet.
  track_pending_since(statuses, since, t0 + 9999ms);
  EXPECT_EQ(statuses, pending());

  statuses = pending();
  // Exactly ten seconds is already too long.
  track_pending_since(statuses, since, t0 + 10s);
  // The old detail is kept after "Timed out: ", with trailing dots removed, so "Waiting..." ends
  // as "Waiting". A bridge without a detail gets a stock reason.
  const BridgeStatuses timed_out{{"d",
                                  {{"web", State::failed, "Timed out: " + gate_down},
                                   {"db", State::failed, "Timed out: the bridge never came up"},
                                   {"ok", State::active, std::nullopt}}},
                                 {"e", {{"x", State::failed, "Timed out: Waiting"}}}};
  EXPECT_EQ(statuses, timed_out);

  // A bridge that stops being pending loses its instant and starts again.
  statuses = {{"d", {{"web", State::active, std::nullopt}}}};
  track_pending_since(statuses, since, t0 + 11s);
  EXPECT_TRUE(since.empty());
  statuses = {{"d", {{"web", State::pending, gate_down}}}};
  // If the first instant had survived, 12 seconds would have passed and the bridge would fail. It
  // stays pending because its count restarts here.
  track_pending_since(statuses, since, t0 + 12s);
  EXPECT_EQ(statuses.at("d")[0].state, State::pending);
  EXPECT_EQ(since.at(bridge_key("d", "web")), t0 + 12s);
}

// The recorded instant is an hour ahead of now. Were that gap taken as a huge unsigned number, the
// bridge would time out at once; counted as zero, it is below the default limit and stays pending.
TEST(TrackPendingSince, AnInstantAfterNowCountsAsNoTime) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  PendingSince since{{bridge_key("d", "web"), t0 + 1h}};
  BridgeStatuses statuses{{"d", {{"web", State::pending, std::nullopt}}}};
  track_pending_since(statuses, since, t0);
  EXPECT_EQ(statuses.at("d")[0].state, State::pending);
  // With a limit of 0, an elapsed time of zero is enough to fail. A negative one would not be, so
  // this shows that the time is raised to zero.
  track_pending_since(statuses, since, t0, 0);
  EXPECT_EQ(statuses.at("d")[0].state, State::failed);
}

}  // namespace
}  // namespace port_bridges
