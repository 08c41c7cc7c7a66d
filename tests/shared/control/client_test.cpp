// The control client against a real server and against a scripted one that
// misbehaves on purpose.
#include "shared/control/client.hpp"

#include <gtest/gtest.h>

#include "shared/control/harness.hpp"

namespace {

using namespace control_harness;
using control::client::Client;
using control::client::ClientError;
using test_support::TempRuntime;

// A server that reads request lines and answers each with the next scripted
// text (with {id} replaced by the request's id); an empty text hangs up.
class ScriptedServer {
 public:
  // The bind happens on the calling thread, so the endpoint exists before a test connects, and
  // std::get throws if the bind gave anything but a Bound. The thread then accepts a single
  // connection and works through the script in order.
  explicit ScriptedServer(std::vector<std::string> script) {
    auto bound = control::unix::bind(control::endpoint);
    bound_ = std::make_unique<ipc::unix::Bound>(std::get<ipc::unix::Bound>(std::move(bound)));
    thread_ = std::thread([this, script = std::move(script)] {
      auto accepted = control::unix::accept(*bound_);
      if (!accepted || !accepted->has_value()) return;
      int fd = (*accepted)->stream.get();
      control::LineReader reader;
      std::string inbox;
      for (const auto& reply : script) {
        std::string line;
        while (reader.state() != control::LineReader::State::line) {
          char chunk[4096];
          ssize_t n = ::read(fd, chunk, sizeof chunk);
          if (n <= 0) return;
          inbox.append(chunk, static_cast<std::size_t>(n));
          // put() returns how many bytes it took; whatever follows the finished line stays in the
          // inbox for the next request.
          inbox.erase(0, reader.put(inbox));
        }
        line = reader.take_line();
        // Stored before the reply is written, so a client that has its answer finds its request
        // here.
        requests.push_back(line);
        if (reply.empty()) return;
        auto id = json::parse(line)["id"].dump();
        std::string text = reply;
        // Each search starts from the front again. It ends because the id's JSON text, such as 1,
        // holds no placeholder itself.
        for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}")) {
          text.replace(at, 4, id);
        }
        // A script entry "-" writes nothing and keeps the connection open.
        if (text != "-") [[maybe_unused]]
          auto n = ::write(fd, text.data(), text.size());
        inbox.erase(0, reader.put(inbox));
      }
      char byte;
      // Holds the connection open after the last reply until the client hangs up, so the client
      // meets the scripted text and not an early end of stream.
      while (::read(fd, &byte, 1) > 0) {
      }
    });
  }
  // The join waits for a thread that may still be draining its client, so tests declare the client
  // after the host and it is destroyed first.
  ~ScriptedServer() {
    bound_->stop();
    thread_.join();
  }
  std::vector<std::string> requests;

 private:
  std::unique_ptr<ipc::unix::Bound> bound_;
  std::thread thread_;
};

// There is no Client to return on failure, so the whole test program ends, not just the one test.
Client connect_or_fail() {
  auto connected = Client::connect(control::endpoint, 5s);
  if (!connected) {
    ADD_FAILURE() << connected.error().text();
    std::abort();
  }
  return std::move(connected).value();
}

// A success becomes text too, so a comparison with an expected error fails and prints the value
// received.
std::string error_text(const Client::Result& result) {
  if (!result) return result.error().text();
  return "no error: " + result->dump();
}

TEST(ControlClient, NoHostIsReportedAtOnce) {
  TempRuntime runtime;
  auto connected = control::client::connect_control(5s);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().text(), "the Quorvane host is not running");
  EXPECT_EQ(connected.error().kind(), ClientError::Kind::no_host);
}

TEST(ControlClient, ATimedOutCallPoisonsTheClient) {
  TempRuntime runtime;
  RunningServer server(std::make_shared<TestOps>());
  auto client = connect_or_fail();
  // The handler sleeps 2000 ms and the call allows 200, so an answer may still arrive some 1800 ms
  // later. The client refuses the next call rather than risk taking that late line for its answer.
  auto slow = client.call("sleep", json{{"ms", 2000}}, 200ms);
  EXPECT_EQ(error_text(slow), "the Quorvane host did not answer in time");
  auto next = client.call("hello", nullptr, 5s);
  EXPECT_EQ(error_text(next), "unexpected answer: an earlier call on this connection timed out");
}

TEST(ControlClient, OperationErrorsReadAsTheirMessage) {
  TempRuntime runtime;
  RunningServer server(std::make_shared<TestOps>());
  auto client = connect_or_fail();
  auto failed = client.call("fail", nullptr, 5s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ClientError::Kind::op);
  EXPECT_EQ(failed.error().op_error().code, "failed");
  EXPECT_EQ(error_text(failed), "it broke");
  // The connection goes on.
  EXPECT_EQ(client.call("echo", json{1, 2}, 5s).value(), (json{1, 2}));
}

TEST(ControlClient, ReportsWhatAMisbehavingHostDoes) {
  TempRuntime runtime;
  {
    // The second reply is two lines in one write: an event with the right id, which does not end
    // the call, then an answer for id 99 where 2 is awaited.
    ScriptedServer host({"{\"id\":{id},\"ok\":false}\n",
                         "{\"id\":{id},\"event\":\"e\",\"data\":1}\n"
                         "{\"id\":99,\"ok\":true}\n"});
    auto client = connect_or_fail();
    EXPECT_EQ(error_text(client.call("a", nullptr, 5s)), "the host gave no reason");
    // rfind with position 0 can match only at the start, so this checks the prefix alone.
    EXPECT_EQ(error_text(client.call("b", nullptr, 5s))
                  .rfind("unexpected answer: a line for another request: Response { id: 99", 0),
              0u);
    // Ids run 1, 2 on one client.
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[0], "{\"v\":1,\"id\":1,\"op\":\"a\",\"args\":null}\n");
    EXPECT_EQ(host.requests[1], "{\"v\":1,\"id\":2,\"op\":\"b\",\"args\":null}\n");
  }
  {
    // The thread reads the request, then returns, which closes the accepted stream.
    ScriptedServer host({""});
    auto client = connect_or_fail();
    EXPECT_EQ(error_text(client.call("a", nullptr, 5s)),
              "the control pipe failed: the host closed the pipe before answering");
  }
  {
    ScriptedServer host({"garbage\n"});
    auto client = connect_or_fail();
    EXPECT_EQ(
        error_text(client.call("a", nullptr, 5s)).rfind("unexpected answer: unreadable reply: ", 0),
        0u);
  }
  {
    // No line feed is sent, so the length alone must end the call.
    ScriptedServer host({std::string(control::max_line + 10, 'x')});
    auto client = connect_or_fail();
    EXPECT_EQ(error_text(client.call("a", nullptr, 5s)), "the control pipe failed: line too long");
  }
}

}  // namespace
