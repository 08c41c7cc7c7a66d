// The attach connection against a scripted terminal socket: requests matched
// to their answers, and everything else kept in order for the session.
#include "cli/attach_conn.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "shared/ipc/unix.hpp"
#include "shared/terminal_socket/endpoint.hpp"
#include "shared/terminal_socket/output_frame.hpp"
#include "support/isolated_runtime.hpp"

namespace cli::attach::conn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Serves one connection: answers each request line with the lines `reply`
// gives for it.
class ScriptedHost {
 public:
  using Reply = std::function<std::vector<std::string>(const json& request)>;

  // The endpoint is bound on the caller's thread, so it exists once the constructor returns; only
  // accepting and answering run on the new thread. Tests create the isolated runtime first, so the
  // endpoint belongs to it and the host is gone before it is.
  explicit ScriptedHost(Reply reply) {
    auto outcome = ipc::unix::bind_locked(terminal_socket::endpoint);
    // If the bind gave anything but a Bound, std::get throws here and the test fails at once
    // instead of running without a host.
    bound_.emplace(std::move(std::get<ipc::unix::Bound>(outcome)));
    // The thread uses bound_ through `this`, so bound_ must be filled before the thread starts and
    // the object must stay where it is.
    thread_ = std::thread([this, reply = std::move(reply)] {
      auto accepted = ipc::unix::Listener::accept(*bound_);
      if (!accepted || !*accepted) return;
      // The descriptor is only borrowed: `accepted` owns the stream and has to stay alive until
      // the loop ends.
      const int fd = (*accepted)->stream.get();
      std::string line;
      char c = 0;
      // Any result but 1, so end of stream or an error, ends the loop. The destructor's join waits
      // for that, which is why each test declares its connection after the host and so destroys it
      // first.
      while (::read(fd, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        // A request line that isn't JSON would throw on this thread and end the whole test
        // program, since nothing here catches it.
        for (const std::string& out : reply(json::parse(line))) {
          // The line feed is added once per reply element, so an element may hold several lines or
          // frames but must leave out its own last line feed.
          const std::string text = out + "\n";
          (void)!::write(fd, text.data(), text.size());
        }
        line.clear();
      }
    });
  }
  // The stop comes before the join, because the thread may still be waiting in accept if no client
  // ever connected.
  ~ScriptedHost() {
    bound_->stop();
    thread_.join();
  }

 private:
  std::optional<ipc::unix::Bound> bound_;
  std::thread thread_;
};

// A missing host is not an error: the outer result succeeds and the optional inside it is empty.
// The other tests therefore check both levels before they use the connection.
TEST(AttachConn, NoHostIsNothing) {
  test_support::IsolatedRuntime runtime;
  auto queue = make_event_queue();
  auto connected = Conn::connect(EventSender(queue));
  ASSERT_TRUE(connected);
  EXPECT_FALSE(connected->has_value());
}

TEST(AttachConn, ARequestKeepsWhatIsNotItsAnswer) {
  test_support::IsolatedRuntime runtime;
  ScriptedHost host([](const json& request) -> std::vector<std::string> {
    const std::string id = request["requestId"];
    if (request["type"] == "local.list") {
      return {R"({"type":"session.output","sessionId":"s","data":"a","offset":0})", "not json",
              R"({"type":"ok","requestId":"cli-other"})",
              R"({"type":"local.sessions","requestId":")" + id + R"(","sessions":[]})",
              R"({"type":"session.output","sessionId":"s","data":"b","offset":1})"};
    }
    // This error carries no message, unlike the one below, to reach the fallback text checked at
    // the end of the test.
    if (request["type"] == "local.bind") return {R"({"type":"error","requestId":")" + id + R"("})"};
    return {R"({"type":"error","requestId":")" + id +
            R"(","message":"No running session has that id."})"};
  });
  auto queue = make_event_queue();
  EventSender sender(queue);
  auto connected = Conn::connect(sender);
  ASSERT_TRUE(connected && *connected);
  Conn conn = **connected;
  std::deque<Event> kept;
  // Keys typed before the answer are kept too.
  sender.push(Event{Event::Keys{"typed"}, 5});
  auto answer = conn.request({{"type", "local.list"}}, *queue, 10s, kept);
  ASSERT_TRUE(answer) << answer.error();
  // The request was passed without a requestId, so this id was added by the connection. It is also
  // what separates the answer from the "ok" line, whose id is "cli-other".
  EXPECT_EQ((*answer)["requestId"], "cli-0");
  EXPECT_EQ((*answer)["sessions"], json::array());

  // The keys, the output before the answer, the other answer, then the
  // output after it (the non-JSON line is gone).
  auto after = queue->wait_take(std::chrono::steady_clock::now() + 10s);
  // What is still in the queue goes behind what the request set aside, so `kept` reads in order of
  // arrival on both sides of the answer.
  for (auto& event : after.items) kept.push_back(std::move(event));
  std::vector<std::string> seen;
  for (const Event& event : kept) {
    if (auto* keys = std::get_if<Event::Keys>(&event.what)) seen.push_back("keys " + keys->bytes);
    if (auto* message = std::get_if<Event::Message>(&event.what)) {
      // Output lines give their data; the stray "ok" line has none and gives its requestId
      // instead, so one list of strings shows the order of both kinds.
      seen.push_back(message->value.value("data", message->value.value("requestId", "")));
      EXPECT_EQ(event.source, conn.serial());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"keys typed", "a", "cli-other", "b"}));

  // An answer of type "error" comes back as a failed result whose error is the message the host
  // sent.
  auto refused = conn.request({{"type", "local.detach"}, {"sessionId", "x"}}, *queue, 10s, kept);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No running session has that id.");
  auto bare = conn.request({{"type", "local.bind"}, {"sessionId", "x"}}, *queue, 10s, kept);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "failed");
}

TEST(AttachConn, LinesArriveWholeAndInOrderWhateverTheReadsHold) {
  test_support::IsolatedRuntime runtime;
  // Short lines written back to back, so that one read holds several and
  // cuts one, and a line longer than any read.
  const std::string long_data(600000, 'x');
  // The callback runs on the host's thread and refers to long_data, which is declared before the
  // host and so outlives that thread.
  ScriptedHost host([&](const json& request) -> std::vector<std::string> {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
      lines.push_back(R"({"type":"session.output","data":")" + std::to_string(i) + R"("})");
    }
    lines.push_back(R"({"type":"session.output","data":")" + long_data + R"("})");
    lines.push_back(R"({"type":"ok","requestId":")" + request["requestId"].get<std::string>() +
                    R"("})");
    // Joining the lines makes the host send them with one write; as separate elements, each would
    // get a write of its own.
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    all.pop_back();  // the host adds the last line's end
    return {all};
  });
  auto queue = make_event_queue();
  auto connected = Conn::connect(EventSender(queue));
  ASSERT_TRUE(connected && *connected);
  std::deque<Event> kept;
  // Every output line precedes the answer, so all of them must be in `kept` when the request
  // returns and the queue needs no draining.
  auto answer = (**connected).request({{"type", "local.list"}}, *queue, 10s, kept);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> seen;
  for (const Event& event : kept) {
    if (auto* message = std::get_if<Event::Message>(&event.what)) {
      seen.push_back(message->value.value("data", ""));
    }
  }
  // 3000 numbered lines and the long one. This has to be an ASSERT, since the loop below indexes
  // `seen` up to 2999.
  ASSERT_EQ(seen.size(), 3001u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(seen[i], std::to_string(i));
  EXPECT_EQ(seen.back(), long_data);
}

TEST(AttachConn, OutputFramesArriveAsTheyWereSentAmongTheLines) {
  test_support::IsolatedRuntime runtime;
  // The 256 values include the line feed and the zero byte, so a reader that cut frames at line
  // feeds or stopped at a zero would fail.
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  const std::string burst(300000, '\x1b');  // a read's worth and more
  // Three bytes, sent below as one and two: each piece has to arrive as it is, neither joined nor
  // replaced as invalid UTF-8.
  const std::string euro = "\xe2\x82\xac";
  ScriptedHost host([&](const json& request) -> std::vector<std::string> {
    // The scripted host ends each reply with a line feed: here only after
    // the last line, as the real host writes them.
    return {terminal_socket::encode_output("s", 0, every_byte) +
            R"({"type":"session.output","sessionId":"s","data":"line","offset":256})"
            "\n" +
            terminal_socket::encode_output("s", 260, euro.substr(0, 1)) +
            terminal_socket::encode_output("s", 261, euro.substr(1)) +
            terminal_socket::encode_output("s", 263, burst) + R"({"type":"ok","requestId":")" +
            request["requestId"].get<std::string>() + R"("})"};
  });
  auto queue = make_event_queue();
  auto connected = Conn::connect(EventSender(queue));
  ASSERT_TRUE(connected && *connected);
  std::deque<Event> kept;
  auto answer = (**connected).request({{"type", "local.list"}}, *queue, 10s, kept);
  ASSERT_TRUE(answer) << answer.error();
  // Frames and the JSON line arrive as different event types; reducing both to offset and bytes
  // lets one comparison check their order too.
  std::vector<std::pair<std::uint64_t, std::string>> outputs;
  for (const Event& event : kept) {
    if (const auto* output = std::get_if<Event::Output>(&event.what)) {
      EXPECT_EQ(output->session_id, "s");
      outputs.emplace_back(output->offset, output->bytes);
    } else if (const auto* message = std::get_if<Event::Message>(&event.what)) {
      outputs.emplace_back(message->value.value("offset", 0), message->value.value("data", ""));
    }
  }
  // Each offset is the previous one plus its byte count: 0 + 256 = 256, + 4 for "line" = 260, + 1
  // = 261, + 2 = 263.
  const std::vector<std::pair<std::uint64_t, std::string>> expected{{0, every_byte},
                                                                    {256, "line"},
                                                                    {260, euro.substr(0, 1)},
                                                                    {261, euro.substr(1)},
                                                                    {263, burst}};
  EXPECT_EQ(outputs, expected);
}

}  // namespace
}  // namespace cli::attach::conn
