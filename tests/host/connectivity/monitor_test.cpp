// The monitor's decisions as tables of address snapshots, the loop on its
// own thread with scripted probes, and one run on this machine's addresses.
#include "host/connectivity/monitor.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "connectivity_support.hpp"
#include "shared/debug/private_tmp.hpp"

namespace {

using connectivity::Change;
using connectivity::InterfaceAddress;
using test_support::address;
using Snapshot = std::vector<InterfaceAddress>;
using Calls = std::vector<std::string>;

// Tests the monitor at three depths: decide as a pure table, step driven by hand with address
// snapshots, and start and stop with a probe running on the monitor's own thread. Host calls are
// recorded as words in a list, so both their order and their number are checked. In the threaded
// tests a promise tells the test when enough probes have run, and the results are read only after
// stop.
constexpr unsigned kMonitorLive = IFF_UP | IFF_RUNNING;
const InterfaceAddress kLo = address("lo", kMonitorLive | IFF_LOOPBACK, "127.0.0.1");
const InterfaceAddress kLink = address("eth0", kMonitorLive, "fe80::2");
const InterfaceAddress kLan = address("eth0", kMonitorLive, "192.168.1.20");
const InterfaceAddress kLan2 = address("wlan0", kMonitorLive, "10.0.0.7");
const InterfaceAddress kGlobal6 = address("wlan0", kMonitorLive, "2001:db8::7");
// The same address as kLan without IFF_RUNNING: the address stays configured while the carrier is
// gone, which has to count as offline.
const InterfaceAddress kUnplugged = address("eth0", IFF_UP, "192.168.1.20");

// Records the host calls in order.
struct Recorder {
  Calls calls;
  // The closures hold a pointer to this Recorder, so it must outlive the monitor and must not be
  // moved. The tests declare it before the monitor for that reason.
  connectivity::HostCalls host() {
    return {.broadcast = [this] { calls.push_back("broadcast"); },
            .ensure_overlay_node = [this] { calls.push_back("overlay"); }};
  }
};

TEST(ConnectivityDecide, Table) {
  struct Row {
    std::optional<bool> previous;
    bool online;
    Change change;
  };
  // An unknown previous state behaves like online: a first probe that finds the machine online
  // causes nothing, and one that finds it offline is a change.
  const Row rows[] = {
      {std::nullopt, true, Change::none}, {std::nullopt, false, Change::go_offline},
      {true, true, Change::none},         {true, false, Change::go_offline},
      {false, true, Change::come_online}, {false, false, Change::none},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(connectivity::decide(row.previous, row.online), row.change)
        << (row.previous ? std::to_string(*row.previous) : "none") << " " << row.online;
  }
}

// Each row: the snapshots the probes see in turn, the host calls each probe
// causes, and the flag at the end.
TEST(ConnectivityMonitor, SnapshotSequences) {
  struct Row {
    const char* name;
    std::vector<Snapshot> snapshots;
    std::vector<Calls> calls;
    bool online;
  };
  const Row rows[] = {
      {"starts online", {{kLo, kLan}}, {{}}, true},
      {"starts offline: one broadcast, no overlay step", {{kLo, kLink}}, {{"broadcast"}}, false},
      {"starts with nothing at all", {{}}, {{"broadcast"}}, false},
      {"comes back: broadcast, then the overlay step",
       {{kLo}, {kLo, kLan}},
       {{"broadcast"}, {"broadcast", "overlay"}},
       true},
      {"cable pulled and plugged again",
       {{kLo, kLan}, {kLo, kUnplugged}, {kLo, kUnplugged}, {kLo, kLan}},
       {{}, {"broadcast"}, {}, {"broadcast", "overlay"}},
       true},
      {"moving between networks while online changes nothing",
       {{kLan}, {kLan2}, {kGlobal6}, {kLan, kLan2}},
       {{}, {}, {}, {}},
       true},
      {"staying offline changes nothing", {{kLink}, {kLo}, {}}, {{"broadcast"}, {}, {}}, false},
      {"flapping",
       {{kLan}, {}, {kLan}, {}},
       {{}, {"broadcast"}, {"broadcast", "overlay"}, {"broadcast"}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The loop below indexes both lists with one counter, so a row with uneven lists must stop
    // here.
    ASSERT_EQ(row.snapshots.size(), row.calls.size());
    Recorder recorder;
    connectivity::Monitor monitor(recorder.host());
    // Before its first step a monitor reports online.
    EXPECT_TRUE(monitor.online());
    for (std::size_t i = 0; i < row.snapshots.size(); ++i) {
      // Emptied before each step, so that a call is charged to the probe that caused it.
      recorder.calls.clear();
      monitor.step(connectivity::online(row.snapshots[i]));
      EXPECT_EQ(recorder.calls, row.calls[i]) << "probe " << i;
    }
    EXPECT_EQ(monitor.online(), row.online);
  }
}

class ConnectivityLoop : public test_support::PrivateTmp {};

// The loop on its own thread: scripted probes, the last one repeated once the
// script is spent; the test waits for the script to end and then stops it.
TEST_F(ConnectivityLoop, RunsTheProbesInTurnAndSaysAReadFailureOnce) {
  // Traced through: the first failure counts as offline and broadcasts, the second changes
  // nothing, the first true broadcasts and runs the overlay step, the second true changes nothing,
  // and false broadcasts again.
  const std::vector<base::Result<bool>> script = {
      base::fail("could not read the network addresses: Too many open files"),
      base::fail("could not read the network addresses: Too many open files"),
      true,
      true,
      false,
  };
  std::mutex mutex;
  Calls calls;
  std::size_t next = 0;
  std::promise<void> spent;
  connectivity::HostCalls host{.broadcast =
                                   [&] {
                                     // The host calls and the probe run on the monitor's thread.
                                     // The probe lets go of this mutex when it returns, so a host
                                     // call that follows it can take the lock.
                                     std::lock_guard l(mutex);
                                     calls.push_back("broadcast");
                                   },
                               .ensure_overlay_node =
                                   [&] {
                                     std::lock_guard l(mutex);
                                     calls.push_back("overlay");
                                   }};
  auto probe = [&]() -> base::Result<bool> {
    std::lock_guard l(mutex);
    // True exactly once, on the sixth probe, when next is 5; setting a promise twice would throw.
    // By then the loop has come back for more after the fifth and last scripted result.
    if (next == script.size()) spent.set_value();
    // Keeps the index inside the script: from next = 5 on, it stays at 4 and the answer stays
    // false, which causes no further host calls.
    base::Result<bool> result = script[std::min(next, script.size() - 1)];
    ++next;
    return result;
  };
  connectivity::Monitor monitor(host, probe, std::chrono::milliseconds(1));
  monitor.start();
  spent.get_future().wait();
  // The lines below read calls without the lock, so no host call may still be running once stop
  // has returned.
  monitor.stop();

  EXPECT_EQ(calls, (Calls{"broadcast", "broadcast", "overlay", "broadcast"}));
  EXPECT_FALSE(monitor.online());
  int said = 0;
  // Matching the end of the line leaves out whatever the log puts in front. Two probes failed with
  // this same text, and one line is expected.
  for (const std::string& line : log_lines()) {
    said += line.ends_with(
        "[remote] (t=connectivity) could not read the network addresses: Too many open files");
  }
  EXPECT_EQ(said, 1);
}

// This machine's addresses, read once by the thread, which then sleeps for an
// hour: stop has to wake it.
TEST(ConnectivityRealRun, ReadsThisMachineAndStopsWhenAsked) {
  Recorder recorder;
  std::promise<bool> first;
  int probes = 0;
  auto probe = [&]() -> base::Result<bool> {
    // The machine's own addresses only: a test connects nowhere outside it.
    auto addresses = connectivity::read_addresses();
    // A failed read is turned into plain offline, so the comparison at the end holds on such a
    // machine too.
    base::Result<bool> result = addresses ? base::Result<bool>(connectivity::online(*addresses))
                                          : base::Result<bool>(false);
    // Only the first probe sets the promise. An unexpected second one then shows up as a wrong
    // count and not as an exception.
    if (probes++ == 0) first.set_value(result.ok() && *result);
    return result;
  };
  connectivity::Monitor monitor(recorder.host(), probe, std::chrono::hours(1));
  monitor.start();
  monitor.start();  // a second start does nothing
  // Waits until the first probe has run, so that stop cannot come before it.
  const bool online = first.get_future().get();
  monitor.stop();
  // A repeated stop has to be harmless.
  monitor.stop();

  // Also shows that the second start brought no probe of its own, and that the thread woken by
  // stop does not probe once more on its way out.
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(monitor.online(), online);
  // The expected calls depend on the machine: none if it is online, one broadcast if it is not.
  EXPECT_EQ(recorder.calls, online ? Calls{} : Calls{"broadcast"});
}

}  // namespace
