// The control server over real sockets: lines, events before answers, bad
// requests answered without closing, limits, after-answer actions, and a
// server and client in two processes.
#include "shared/control/server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shared/control/client.hpp"
#include "shared/control/harness.hpp"
#include "shared/debug/log.hpp"

namespace {

using namespace control_harness;
using control::client::Client;
using control::client::ClientError;
using test_support::TempRuntime;
using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock, which does not jump when the system time is set. The hang-up
// test subtracts this from stop_at_ms, so both must come from the same clock.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

TEST(ControlServer, AnswersHelloAcrossProcessesWithEventsFirst) {
  // The runtime comes before the child so that both processes resolve the endpoint to the same
  // socket, and, being declared first, it is destroyed last.
  TempRuntime runtime;
  test_support::Pipe ready;
  // The lambda's return value is the child's exit code. The child sends 'r' only once it is bound,
  // and the parent waits for that byte, so the connect below cannot come too early.
  test_support::Child host([&] {
    auto bound = control::unix::bind(control::endpoint);
    if (!std::holds_alternative<ipc::unix::Bound>(bound)) return 1;
    ready.send('r');
    control::serve(std::get<ipc::unix::Bound>(std::move(bound)), std::make_shared<TestOps>());
    return 0;
  });
  ASSERT_EQ(ready.receive(), 'r');

  auto connected = Client::connect(control::endpoint, 5s);
  ASSERT_TRUE(connected.ok()) << connected.error().text();
  auto& client = connected.value();
  // The pid comes from the connection itself, before any request is sent. The hello answer below
  // is checked against the same pid, and its peer field shows that the server in turn knows the
  // client's.
  EXPECT_EQ(client.server_pid(), static_cast<std::uint32_t>(host.pid()));

  auto hello = client.call("hello", nullptr, 5s);
  ASSERT_TRUE(hello.ok()) << hello.error().text();
  EXPECT_EQ(hello.value()["pid"], host.pid());
  EXPECT_EQ(hello.value()["mode"], "headless");
  EXPECT_TRUE(hello.value()["sessionId"].is_null());
  EXPECT_EQ(hello.value()["peer"], ::getpid());

  std::vector<int> ticks;
  // The callback runs while the call is still waiting, so ticks is complete when the call returns.
  // The size check and the loop together rule out lost, doubled and reordered events.
  auto streamed = client.call_streaming("stream", json{{"count", 50}}, 5s,
                                        [&](std::string_view event, const json& data) {
                                          EXPECT_EQ(event, "tick");
                                          ticks.push_back(data.get<int>());
                                        });
  ASSERT_TRUE(streamed.ok()) << streamed.error().text();
  EXPECT_EQ(streamed.value(), "done");
  ASSERT_EQ(ticks.size(), 50u) << "every event arrives before the answer";
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ticks[i], i);

  std::ifstream log(debug::sync_log_path());
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("serving pid=" + std::to_string(host.pid()) + " on " +
                      ipc::unix::socket_path(control::endpoint)->native()),
            std::string::npos)
      << text;
}

TEST(ControlServer, AnswersRequestsInOrderEachAfterItsEvents) {
  TempRuntime runtime;
  RunningServer server(std::make_shared<TestOps>());
  RawClient raw;
  ASSERT_TRUE(raw.connected());
  // Both requests go out in one send, so the second may already be waiting while the first still
  // streams. Its tick must nevertheless come after the first one's answer.
  ASSERT_TRUE(
      raw.send("{\"v\":1,\"id\":1,\"op\":\"stream\",\"args\":{\"count\":2}}\n"
               "{\"v\":1,\"id\":2,\"op\":\"stream\",\"args\":{\"count\":1}}\n"));
  EXPECT_EQ(raw.line(), "{\"id\":1,\"event\":\"tick\",\"data\":0}\n");
  EXPECT_EQ(raw.line(), "{\"id\":1,\"event\":\"tick\",\"data\":1}\n");
  EXPECT_EQ(raw.line(), "{\"id\":1,\"ok\":true,\"result\":\"done\"}\n");
  EXPECT_EQ(raw.line(), "{\"id\":2,\"event\":\"tick\",\"data\":0}\n");
  EXPECT_EQ(raw.line(), "{\"id\":2,\"ok\":true,\"result\":\"done\"}\n");
}

TEST(ControlServer, BadRequestsAreAnsweredAndTheConnectionStays) {
  TempRuntime runtime;
  RunningServer server(std::make_shared<TestOps>());
  RawClient raw;
  ASSERT_TRUE(raw.connected());
  // The three blank lines, one of them ending in a carriage return, get no answer at all, so the
  // first line read back belongs to "hello".
  ASSERT_TRUE(raw.send("\n   \n\t\r\nhello\n"));
  auto answer = raw.line();
  EXPECT_EQ(answer.rfind("{\"id\":null,\"ok\":false,\"error\":{\"code\":\"malformed_request\","
                         "\"message\":\"not JSON: ",
                         0),
            0u)
      << answer;
  ASSERT_TRUE(raw.send("{\"v\":2,\"id\":9,\"op\":\"status\"}\n"));
  EXPECT_EQ(raw.line(),
            "{\"id\":9,\"ok\":false,\"error\":{\"code\":\"unsupported_version\","
            "\"message\":\"this host speaks version 1, not 2\"}}\n");
  ASSERT_TRUE(raw.send("{\"v\":1,\"id\":-3,\"op\":\"status\"}\n"));
  EXPECT_EQ(raw.line().rfind("{\"id\":null,\"ok\":false,\"error\":{\"code\":\"malformed_request\","
                             "\"message\":\"not a request: ",
                             0),
            0u);
  ASSERT_TRUE(raw.send("{\"v\":1,\"id\":4,\"op\":\"nope\"}\n"));
  EXPECT_EQ(raw.line(),
            "{\"id\":4,\"ok\":false,\"error\":{\"code\":\"unknown_op\","
            "\"message\":\"nope is not an op this host knows\"}}\n");
  ASSERT_TRUE(raw.send("{\"v\":1,\"id\":5,\"op\":\"fail\"}\n"));
  EXPECT_EQ(raw.line(),
            "{\"id\":5,\"ok\":false,\"error\":{\"code\":\"failed\","
            "\"message\":\"it broke\"}}\n");
  // An exception thrown by an operation is answered as failed with the exception's text, and the
  // connection carries on with the next request.
  ASSERT_TRUE(raw.send("{\"v\":1,\"id\":6,\"op\":\"throw\"}\n"));
  EXPECT_EQ(raw.line(),
            "{\"id\":6,\"ok\":false,\"error\":{\"code\":\"failed\","
            "\"message\":\"boom\"}}\n");
  ASSERT_TRUE(raw.send("{\"v\":1,\"id\":7,\"op\":\"echo\"}\n"));
  EXPECT_EQ(raw.line(), "{\"id\":7,\"ok\":true,\"result\":null}\n");
  // A line that is not UTF-8 is malformed like any other, not a reason to
  // hang up.
  ASSERT_TRUE(raw.send("{\"v\":1,\"id\":8,\"op\":\"ech\xff\"}\n"));
  EXPECT_EQ(raw.line(),
            "{\"id\":null,\"ok\":false,\"error\":{\"code\":\"malformed_request\","
            "\"message\":\"not JSON: stream did not contain valid UTF-8\"}}\n");
  // An ordinary request straight after the broken one shows that the server found the next line
  // start again.
  ASSERT_TRUE(raw.send("{\"v\":1,\"id\":9,\"op\":\"echo\"}\n"));
  EXPECT_EQ(raw.line(), "{\"id\":9,\"ok\":true,\"result\":null}\n");
}

// The limit counts the whole line with its line feed: a line of exactly max_line bytes is served,
// and one byte more closes the connection without an answer.
TEST(ControlServer, ServesTheLongestLineAndClosesOnALongerOne) {
  TempRuntime runtime;
  RunningServer server(std::make_shared<TestOps>());
  const std::string head = "{\"v\":1,\"id\":1,\"op\":\"echo\",\"args\":\"";
  const std::string tail = "\"}\n";
  const std::string text(control::max_line - head.size() - tail.size(), 'a');
  std::string longest = head + text + tail;
  ASSERT_EQ(longest.size(), control::max_line);
  {
    RawClient raw;
    ASSERT_TRUE(raw.send(longest));
    // EXPECT_TRUE on a comparison, because EXPECT_EQ would print both very long strings when it
    // fails.
    EXPECT_TRUE(raw.line() == "{\"id\":1,\"ok\":true,\"result\":\"" + text + "\"}\n");
  }
  {
    RawClient raw;
    std::string over =
        head + std::string(control::max_line - head.size() - tail.size() + 1, 'a') + tail;
    // The result of send is left alone, since the server may close before it has taken the whole
    // line.
    raw.send(over);
    EXPECT_TRUE(raw.closed()) << "no answer, the connection is closed";
  }
  {
    RawClient raw;  // an endless line without a line feed is cut off, not read whole
    std::string chunk(1 << 16, 'x');
    // 17 chunks of 65536 bytes make 1114112 bytes without a line feed. The loop ends early once a
    // send fails, which happens when the server has already closed.
    for (int i = 0; i < 17 && raw.send(chunk); ++i) {
    }
    EXPECT_TRUE(raw.closed());
  }
  {
    RawClient raw;
    // A line that is not UTF-8 is answered as any other malformed line, and
    // the connection stays.
    ASSERT_TRUE(raw.send("{\"v\":1,\"id\":1,\"op\":\"echo\",\"args\":\"\xFF\"}\n"));
    EXPECT_EQ(
        raw.line().rfind("{\"id\":null,\"ok\":false,\"error\":{\"code\":\"malformed_request\"", 0),
        0u);
    ASSERT_TRUE(raw.send("{\"v\":2,\"id\":9,\"op\":\"status\"}\n"));
    EXPECT_EQ(raw.line().rfind("{\"id\":9,", 0), 0u);
  }
}

// After answering a stop the server waits for the client to hang up, but only for about a second,
// and then runs the action. The stop count runs on through all three blocks, so they expect 1 to
// 10, then 11, then 12.
TEST(ControlServer, AfterAnswerActionWaitsForTheClientToHangUp) {
  TempRuntime runtime;
  auto ops = std::make_shared<TestOps>();
  RunningServer server(ops);
  // Waits up to ten seconds for the count, then demands equality, so a stop that ran twice fails
  // as well.
  auto wait_for_stops = [&](int count) {
    for (auto deadline = Clock::now() + 10s; ops->stops < count && Clock::now() < deadline;) {
      std::this_thread::sleep_for(5ms);
    }
    return ops->stops == count;
  };
  {
    // A client that hangs up at once lets the action start at once: ten of
    // them one after another take well under the ten seconds that waiting
    // out each one's second would.
    constexpr int clients = 10;
    auto start = Clock::now();
    for (int i = 1; i <= clients; ++i) {
      RawClient raw;
      ASSERT_TRUE(raw.send("{\"v\":1,\"id\":1,\"op\":\"stop\"}\n"));
      EXPECT_EQ(raw.line().rfind("{\"id\":1,\"ok\":true,", 0), 0u);
      raw.close();
      ASSERT_TRUE(wait_for_stops(i));
    }
    EXPECT_LT(Clock::now() - start, 5s);
  }
  {
    // One that stays delays it by the second, gets no answer to a further
    // request, and is closed.
    RawClient raw;
    // Taken before the request is sent, so the measured time can only be longer than the server's
    // own wait, never shorter.
    auto asked = now_ms();
    ASSERT_TRUE(raw.send("{\"v\":1,\"id\":1,\"op\":\"stop\"}\n"));
    EXPECT_EQ(raw.line().rfind("{\"id\":1,\"ok\":true,", 0), 0u);
    EXPECT_TRUE(raw.closed(10s));
    ASSERT_TRUE(wait_for_stops(11));
    // The server's second starts after the answer, itself after the ask.
    EXPECT_GE(std::chrono::milliseconds(ops->stop_at_ms - asked), 1s);
  }
  {
    RawClient raw;
    // One send puts the second request in the stream before the stop is answered, so it goes
    // unanswered because the server is leaving and not because it came late.
    ASSERT_TRUE(
        raw.send("{\"v\":1,\"id\":1,\"op\":\"stop\"}\n{\"v\":1,\"id\":2,\"op\":\"hello\"}\n"));
    EXPECT_EQ(raw.line().rfind("{\"id\":1,\"ok\":true,", 0), 0u);
    // Three seconds outlast the one-second wait, so an answer that was merely delayed would be
    // seen.
    EXPECT_EQ(raw.line(3s), "") << "the request after stop gets no answer";
    EXPECT_TRUE(wait_for_stops(12));
  }
}

TEST(ControlServer, ASlowOperationDoesNotHoldOtherConnections) {
  TempRuntime runtime;
  auto ops = std::make_shared<TestOps>();
  RunningServer server(ops);
  // A failed ASSERT returns from the test at once. This guard is declared after the server and so
  // destroyed before it, which lets the held operation finish before the server is taken down. On
  // the normal path release is called twice, so a second call must do no harm.
  struct Release {
    TestOps& ops;
    ~Release() { ops.release(); }
  } release_at_the_end{*ops};
  RawClient slow, quick;
  ASSERT_TRUE(slow.send("{\"v\":1,\"id\":1,\"op\":\"hold\"}\n"));
  // The holding event shows that the operation is already running, so the quick request really
  // does overlap it.
  ASSERT_EQ(slow.line(), "{\"id\":1,\"event\":\"holding\",\"data\":null}\n");
  ASSERT_TRUE(quick.send("{\"v\":1,\"id\":1,\"op\":\"echo\",\"args\":1}\n"));
  EXPECT_EQ(quick.line(), "{\"id\":1,\"ok\":true,\"result\":1}\n")
      << "answered while the other connection's operation still runs";
  EXPECT_EQ(slow.line(0ms), "") << "held until released";
  ops->release();
  EXPECT_EQ(slow.line(), "{\"id\":1,\"ok\":true,\"result\":\"released\"}\n");
}

// While an operation runs, a client that closes its connection is seen at
// once (the operation is told, and may put back what it opened); one that
// only shuts its sending side still gets the answer.
TEST(ControlServer, AClientThatHangsUpIsSeenWhileItsOperationRuns) {
  TempRuntime runtime;
  auto ops = std::make_shared<TestOps>();
  RunningServer server(ops);
  // The same guard as in the test above: it lets both held operations go before the server is
  // destroyed, even after a failed ASSERT.
  struct Release {
    TestOps& ops;
    ~Release() { ops.release(); }
  } release_at_the_end{*ops};

  RawClient half;
  ASSERT_TRUE(half.send("{\"v\":1,\"id\":1,\"op\":\"hold\"}\n"));
  ASSERT_EQ(half.line(), "{\"id\":1,\"event\":\"holding\",\"data\":null}\n");
  // The server now reads end of stream on this connection, just as it would after a full close,
  // yet must not count it as a hang-up.
  half.shut_write();

  RawClient gone;
  ASSERT_TRUE(gone.send("{\"v\":1,\"id\":1,\"op\":\"hold\"}\n"));
  ASSERT_EQ(gone.line(), "{\"id\":1,\"event\":\"holding\",\"data\":null}\n");
  gone.close();
  // Looks for up to five seconds while both operations are still held, so the hang-up is noticed
  // during the operation and not when its answer is written. A count of one means that only the
  // closed client was reported, not the half-closed one.
  for (int look = 0; look < 500 && ops->hung_up == 0; ++look) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ops->hung_up, 1);

  ops->release();
  EXPECT_EQ(half.line(), "{\"id\":1,\"ok\":true,\"result\":\"released\"}\n");
  EXPECT_EQ(ops->hung_up, 1);
}

}  // namespace
