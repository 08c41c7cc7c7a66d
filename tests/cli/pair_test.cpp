// `pair` against a real control socket served in this process: a host that
// sends the "pairing" event and then answers with a device, lets the window
// expire, refuses, or never answers; the text a person sees on a terminal
// and in a file, the two JSON lines of --json, the countdown and the exit
// codes.
#include "cli/pair.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "cli/capture.hpp"
#include "cli/host_fixture.hpp"
#include "cli/qr.hpp"
#include "cli/sample_link.hpp"
#include "cli/time_zone.hpp"
#include "host/rt/rt.hpp"

namespace cli_test {
namespace {

using namespace std::chrono_literals;
using control::OpError;
namespace codes = control::codes;
using cli::pair::SystemTime;

// The events the host sends for one "pair" request and its answer; a held
// request answers only once release() was called.
struct PairScript {
  // Sent in this order, as name and data, before the answer.
  std::vector<std::pair<std::string, json>> events;
  std::variant<json, OpError> answer;
  bool hold = false;
};

// Plays the current script for each request. The test's thread sets the script and releases while
// the server runs handle(), so the members are shared under the mutex.
class PairingHost : public control::OpHandler {
 public:
  // The script stays until it is replaced, so a second call in the same test gets the same events
  // and answer again.
  void script(PairScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // Releasing is final for this host: released_ is not set back, so a held request that comes
  // later is answered at once.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<control::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  boost::asio::awaitable<control::OpOutcome> handle(control::Request request,
                                                    std::optional<std::uint32_t>,
                                                    control::EventSink events,
                                                    std::uint64_t) override {
    // Works on a copy so that the lock is gone before the events are sent and before the wait
    // below. Holding it across the co_await would keep both the waiting job and release() from
    // taking the mutex.
    PairScript script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      script = script_;
    }
    for (const auto& [name, data] : script.events) events.emit(name, data);
    if (script.hold) {
      // The wait happens in a separate job, so the coroutine suspends instead of blocking the
      // thread it runs on. The predicate also covers a release() that came before the wait began.
      co_await rt::spawn_blocking([this] {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return released_; });
      }).join();
    }
    // A result and an error each convert to an outcome, so one generic lambda serves both.
    co_return std::visit(
        [](const auto& a) {
          return control::OpOutcome{a, nullptr};
        },
        script.answer);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  PairScript script_;
  bool released_ = false;
  std::vector<control::Request> requests_;
};

const std::string link = sample_link();

// 14:05:09 UTC, the window's end in every event below but the unreadable one.
const SystemTime expiry = std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) +
                          std::chrono::hours(14) + std::chrono::minutes(5) +
                          std::chrono::seconds(9);

// `expires_at` is JSON text with a default equal to `expiry`; a test passes another value to move
// the window's end or make it unreadable.
json pairing_event(bool reachable = true, json expires_at = "2026-12-12T14:05:09+00:00") {
  return json{{"expiresAt", std::move(expires_at)},
              {"firewallReachable", reachable},
              {"hostName", "studio"},
              {"link", link}};
}

const json device = json{{"id", "dev-7"}, {"name", "Pixel 8"}, {"platform", "android"}};

const std::string instructions =
    "- Scan the QR code to authorize your mobile device.\n"
    "- It stays paired across networks until you revoke access in Settings.\n"
    "- Pair on the same Wi-Fi network; away from it, a paired device connects through a relay.\n"
    "\n";
const std::string warning =
    "Warning: a firewall keeps devices on the network from reaching this computer, so a scan "
    "would fail. Run `quorvane firewall allow` first.\n\n";
const std::string scan = "Scan this code with the Quorvane app on your phone:\n\n";
// Blanks the countdown and returns to the first column. The line with "12:34" in it is 32 + 5 + 6
// = 43 columns wide, so 46 spaces cover it.
const std::string clear = "\r" + std::string(46, ' ') + "\r";

// Expects the plain form on a terminal and the inverted one in a file. The text comes from the
// same renderer the command uses, so these tests check which form is chosen and where it stands,
// not the drawing itself.
std::string code_lines(bool terminal) {
  std::string text;
  const auto lines = cli::qr::render(link, !terminal);
  for (const std::string& line : *lines) text += line + "\n";
  return text;
}

std::string link_paragraph() {
  return "\nOr paste this link into the app's manual setup:\n" + link + "\n\n";
}

// Everything printed for one pairing event up to the waiting line, in the order a person reads it;
// the warning comes before the code because a scan would fail.
std::string shown(bool terminal, bool reachable = true) {
  return instructions + (reachable ? "" : warning) + scan + code_lines(terminal) + link_paragraph();
}

// The carriage return makes each draw overwrite the last. The trailing space matters when the time
// gets shorter: going from 10:00 to 9:59, it covers the final "t" of the older line.
std::string countdown(std::string_view left) {
  return "\rWaiting for a device to pair... " + std::string(left) + " left ";
}

// The countdown is redrawn only where a test asks for short ticks; an hour's
// tick never comes, so the output of the others is known to the byte.
cli::pair::Timing fast(std::function<SystemTime()> now = [] { return expiry; }) {
  cli::pair::Timing timing;
  timing.tick = 1h;
  timing.answer_timeout = 10s;
  // With the default clock standing still at `expiry`, a window ending at 14:05:09 shows 0:00 and
  // one ending at 14:10:09 shows 5:00.
  timing.now = std::move(now);
  return timing;
}

// Members are built in this order and destroyed in reverse, so the private runtime directory
// exists before the server starts and outlasts it.
struct WithPairingHost : ::testing::Test {
  // First and last: the zone is set before the server's thread reads the
  // environment and put back once it is gone.
  TimeZone utc{"UTC0"};
  test_support::TempRuntime runtime;
  std::shared_ptr<PairingHost> host = std::make_shared<PairingHost>();
  control_harness::RunningServer server{host};
  FakeKeeper keeper;

  // Runs before the members are destroyed, so a request still held gets its answer and its waiting
  // job ends before the server goes away.
  ~WithPairingHost() override { host->release(); }

  // Connects as the dispatcher does, then runs the command; `terminal` says
  // whether standard output is one.
  Ran pair(bool json_output, bool terminal, const cli::pair::Timing& timing) {
    Capture out, err;
    // The inner block destroys the connection and the output record before the captured text is
    // read.
    int code;
    {
      cli::CliOutput output(out.stream(), err.stream(), terminal);
      cli::HostRoad road{output, keeper};
      auto connected = control::client::connect_control(cli::connect_deadline);
      if (connected) {
        code = cli::pair::run(road, *connected, json_output, cli::command::Pair{}, timing);
      } else {
        // A failed connection is reported through the same road as any other failure, which also
        // chooses the exit code.
        code = road.fail(connected.error());
      }
    }
    return {code, out.text(), err.text()};
  }
};

TEST_F(WithPairingHost, ADevicePairsWhileAFileRecords) {
  host->script({{{"pairing", pairing_event()}}, device});
  Ran ran = pair(false, false, fast());
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, shown(false) + "Waiting for a device to pair (until 14:05:09)...\n" +
                         "Paired Pixel 8 (android, dev-7).\n");
  // Inverted, so no escape sequence and no carriage return reach the file.
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(ran.out.find('\r'), std::string::npos);
  // One run makes one request, and it carries no arguments.
  const auto requests = host->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].op, "pair");
  EXPECT_TRUE(requests[0].args.is_null());
}

TEST_F(WithPairingHost, TheWaitingLineIsInLocalTime) {
  // Replaces the fixture's UTC until the end of the test. In this notation the sign is reversed,
  // so CET-1 is one hour ahead of UTC and 14:05:09 becomes 15:05:09.
  TimeZone berlin("CET-1");
  host->script({{{"pairing", pairing_event()}}, device});
  EXPECT_NE(pair(false, false, fast()).out.find("(until 15:05:09)...\n"), std::string::npos);
}

TEST_F(WithPairingHost, ABlockingFirewallAddsItsWarning) {
  // The warning does not stop the pairing: it is printed between the instructions and the code,
  // and the command still ends with 0.
  host->script({{{"pairing", pairing_event(false)}}, device});
  Ran ran = pair(false, false, fast());
  EXPECT_EQ(ran.code, 0);
  EXPECT_TRUE(ran.out.starts_with(instructions + warning + scan)) << ran.out;
}

TEST_F(WithPairingHost, OnATerminalTheCodeIsColouredAndTheCountdownRuns) {
  // Each look at the clock is a second later; the host answers once the
  // countdown was drawn three times, so the lines before are known.
  int looks = 0;
  // The first look gives 754 seconds left, which is 12:34. The third gives 752, or 12:32, and
  // releases the held answer, so at least three draws are certain.
  auto clock = [&] {
    if (++looks == 3) host->release();
    return expiry - std::chrono::seconds(754) + std::chrono::seconds(looks - 1);
  };
  host->script({{{"pairing", pairing_event()}}, device, true});
  cli::pair::Timing timing = fast(clock);
  timing.tick = 5ms;
  Ran ran = pair(false, true, timing);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.err, "");
  const std::string start =
      shown(true) + countdown("12:34") + countdown("12:33") + countdown("12:32");
  ASSERT_TRUE(ran.out.starts_with(start)) << ran.out;
  const std::string end = clear + "Paired Pixel 8 (android, dev-7).\n";
  ASSERT_TRUE(ran.out.ends_with(end)) << ran.out;
  // Ticks that came before the answer arrived may have drawn more lines,
  // each a second later.
  std::string between = ran.out.substr(start.size(), ran.out.size() - start.size() - end.size());
  // Look n draws 754 - (n - 1) seconds, so a fourth draw has to read 12:31. The loop passes at
  // once if the answer came before another tick.
  for (int look = 4; !between.empty(); ++look) {
    const std::string line = cli::pair::countdown_line(std::chrono::seconds(754 - (look - 1)));
    ASSERT_TRUE(between.starts_with(line)) << between;
    between.erase(0, line.size());
  }
}

TEST_F(WithPairingHost, AnExpiryAlreadyPastShowsNothingLeft) {
  host->script({{{"pairing", pairing_event()}}, device});
  // The clock is 180 seconds past the end; the negative remainder is shown as 0:00.
  Ran ran = pair(false, true, fast([] { return expiry + std::chrono::minutes(3); }));
  EXPECT_EQ(ran.code, 0);
  EXPECT_NE(ran.out.find(countdown("0:00")), std::string::npos) << ran.out;
}

// Without a readable end there is nothing to count down, so a terminal gets the same plain waiting
// line as a file. That line ends with a newline, so no blanking comes before the result.
TEST_F(WithPairingHost, AnUnreadableExpiryStillWaits) {
  for (bool terminal : {false, true}) {
    host->script({{{"pairing", pairing_event(true, "in five minutes")}}, device});
    Ran ran = pair(false, terminal, fast());
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, shown(terminal) + "Waiting for a device to pair...\n" +
                           "Paired Pixel 8 (android, dev-7).\n")
        << terminal;
  }
}

// Without a link no code is drawn, and the paragraph keeps its shape around an empty line. The
// answer lacks a name and an id as well, which print as "a device" and a dash.
TEST_F(WithPairingHost, ALinkWithoutACodeIsStillPrinted) {
  json event = pairing_event();
  event.erase("link");
  host->script({{{"pairing", event}}, json{{"platform", "ios"}}});
  Ran ran = pair(false, false, fast());
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, instructions + scan +
                         "\nOr paste this link into the app's manual setup:\n\n\n" +
                         "Waiting for a device to pair (until 14:05:09)...\n" +
                         "Paired a device (ios, -).\n");
}

// Standard output holds JSON alone, even on a terminal: no instructions, code, waiting line or
// countdown. Keys are sorted and each value takes one line.
TEST_F(WithPairingHost, WithJsonTheEventAndTheAnswerAreTwoLines) {
  for (bool terminal : {false, true}) {
    host->script({{{"pairing", pairing_event()}}, device});
    Ran ran = pair(true, terminal, fast());
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out,
              "{\"expiresAt\":\"2026-12-12T14:05:09+00:00\",\"firewallReachable\":true,"
              "\"hostName\":\"studio\",\"link\":\"" +
                  link + "\"}\n" +
                  "{\"id\":\"dev-7\",\"name\":\"Pixel 8\",\"platform\":\"android\"}\n");
  }
}

// Only "pairing" events are shown; "progress" leaves no trace. The second end is written with Z
// instead of +00:00 and must be read as the same zone.
TEST_F(WithPairingHost, OtherEventsAreIgnoredAndEachPairingEventShowsAgain) {
  host->script({{{"progress", json{{"step", 1}}},
                 {"pairing", pairing_event()},
                 {"pairing", pairing_event(true, "2026-12-12T14:10:09Z")}},
                device});
  Ran file = pair(false, false, fast());
  EXPECT_EQ(file.out, shown(false) + "Waiting for a device to pair (until 14:05:09)...\n" +
                          shown(false) + "Waiting for a device to pair (until 14:10:09)...\n" +
                          "Paired Pixel 8 (android, dev-7).\n");
  // On a terminal the countdown starts again from the new expiry, and the
  // second text begins on a blanked line.
  Ran terminal = pair(false, true, fast());
  EXPECT_EQ(terminal.out, shown(true) + countdown("0:00") + clear + shown(true) +
                              countdown("5:00") + clear + "Paired Pixel 8 (android, dev-7).\n");
}

// Only `expired` has its message replaced, by one that says what to run next; the other codes
// print the host's own words. Cases without events leave standard output empty.
TEST_F(WithPairingHost, FailuresEndWithTheirCodes) {
  const struct {
    std::string what;
    PairScript script;
    std::string out;
    std::string err;
    int code;
  } cases[] = {
      {"the window expired",
       {{{"pairing", pairing_event()}},
        OpError::make(codes::expired, "no device paired before the pairing expired")},
       shown(false) + "Waiting for a device to pair (until 14:05:09)...\n",
       "quorvane: the pairing expired before a device paired; run `quorvane pair` again\n",
       4},
      {"no window could open",
       {{}, OpError::make(codes::unavailable, "the gate is not running: no port")},
       "",
       "quorvane: the gate is not running: no port\n",
       1},
      {"the host's own failure",
       {{}, OpError::make(codes::failed, "the job panicked")},
       "",
       "quorvane: the job panicked\n",
       1},
      {"arguments refused",
       {{}, OpError::make(codes::invalid_args, "no")},
       "",
       "quorvane: no\n",
       2},
  };
  for (const auto& c : cases) {
    host->script(c.script);
    Ran ran = pair(false, false, fast());
    EXPECT_EQ(ran.code, c.code) << c.what;
    EXPECT_EQ(ran.out, c.out) << c.what;
    EXPECT_EQ(ran.err, c.err) << c.what;
  }
  // These failures came from a host that answered, so the keeper was not asked about.
  EXPECT_EQ(keeper.peeks, 0);
}

TEST_F(WithPairingHost, AnExpiredPairingWithJsonPrintsOnlyTheEvent) {
  host->script({{{"pairing", pairing_event()}},
                OpError::make(codes::expired, "no device paired before the pairing expired")});
  Ran ran = pair(true, false, fast());
  EXPECT_EQ(ran.code, 4);
  // The event was printed when it arrived, before the failure was known. A single newline shows
  // that no second JSON line follows it.
  EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
  EXPECT_EQ(ran.err,
            "quorvane: the pairing expired before a device paired; run `quorvane pair` again\n");
}

TEST_F(WithPairingHost, NoAnswerInTimeEndsWithFour) {
  host->script({{{"pairing", pairing_event()}}, device, true});
  cli::pair::Timing timing = fast();
  // Seconds, so the pairing event comes first even on a loaded machine;
  // the host never answers after it.
  timing.answer_timeout = 5s;
  timing.tick = 5ms;
  // The request stays held until the fixture's destructor, so only the answer timeout can end this
  // call. The countdown is blanked first, which leaves the error to start on a clean line.
  Ran ran = pair(false, true, timing);
  EXPECT_EQ(ran.code, 4);
  EXPECT_TRUE(ran.out.starts_with(shown(true) + countdown("0:00"))) << ran.out;
  EXPECT_TRUE(ran.out.ends_with(clear)) << ran.out;
  EXPECT_EQ(ran.err, "quorvane: the Quorvane host did not answer in time\n");
}

// A private runtime directory with no server in it, so connecting has to fail.
struct NoPairingHost : ::testing::Test {
  test_support::TempRuntime runtime;
  FakeKeeper keeper;
};

TEST_F(NoPairingHost, NoHostEndsWithThreeAndTheKeeperReport) {
  // No application pid, 2 terminals, keeper pid 50 and protocol 5. With no application attached,
  // the report says that the keeper starts the host again.
  keeper.held = cli::KeeperHeld{std::nullopt, 2, 50, 5};
  Capture out, err;
  int code;
  {
    cli::CliOutput output(out.stream(), err.stream(), false);
    cli::HostRoad road{output, keeper};
    auto connected = control::client::connect_control(cli::connect_deadline);
    ASSERT_FALSE(connected.ok());
    code = road.fail(connected.error());
  }
  EXPECT_EQ(code, 3);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(),
            "quorvane: The Quorvane host is not running.\n"
            "quorvane: the terminal keeper (pid 50) still holds 2 terminal(s) and starts the host "
            "again by itself, as after a crash\n");
}

// Calls watch directly with a call that shows one event and then throws. The exception must not
// reach the caller: it becomes an ordinary failure with code 1, after the event's text was
// printed.
TEST(PairWatch, ACallThatEndsWithoutAnAnswerFails) {
  FakeKeeper keeper;
  Ran ran = run_with_output([&](cli::CliOutput& out) {
    cli::HostRoad road{out, keeper};
    return cli::pair::watch(
        road, false,
        [](const cli::Client::EventCallback& on_event) -> cli::Client::Result {
          on_event("pairing", pairing_event());
          throw std::runtime_error("the call thread failed");
        },
        fast());
  });
  EXPECT_EQ(ran.code, 1);
  EXPECT_TRUE(ran.out.starts_with(shown(false))) << ran.out;
  EXPECT_EQ(ran.err, "quorvane: unexpected answer: the pairing call ended unseen\n");
}

}  // namespace
}  // namespace cli_test
