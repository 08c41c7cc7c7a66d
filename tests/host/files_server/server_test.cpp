// The request's way through the server over a real loopback connection:
// the device check, routing, the notice and port routes, the head bounds
// and the pasted-image route.
#include <gtest/gtest.h>

#include <string>

#include "host/files_server/harness.hpp"
#include "host/files_server/limits.hpp"

namespace files_server_test {
namespace {

// The device check comes before routing: an unknown path gives 403 instead of 404, and OPTIONS
// gives 403 instead of 204. An empty device name counts as none.
TEST(Serve, RefusesRequestsWithoutADevice) {
  for (const std::optional<std::string>& device :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    for (const std::string request :
         {"OPTIONS /file HTTP/1.1\r\n\r\n", "GET /notices HTTP/1.1\r\n\r\n",
          "POST /notices/ack?n=a HTTP/1.1\r\n\r\n", "GET /nowhere HTTP/1.1\r\n\r\n"}) {
      // A new exchange for each request keeps the recorded calls of one case out of the next.
      Exchange exchange;
      exchange.device = device;
      EXPECT_EQ(exchange.run(request).bytes, text_reply("403 Forbidden")) << request;
      EXPECT_TRUE(exchange.notices.calls.empty());
    }
  }
}

TEST(Serve, RoutesByExactMethodAndPath) {
  struct Case {
    std::string request;
    std::string status;
  };
  // Method and path are compared with case, and a trailing slash makes another path. OPTIONS is
  // answered for whatever target it names. A known route that lacks a parameter it needs gives
  // 400, as with /ports/disable, which reads `b` and not `n`.
  const Case cases[] = {
      {"GET /file/ HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"GET /Download?p=/ HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"HEAD /file?p=/ HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"POST /file?p=/ HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"get /notices HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"GET\r\n\r\n", "404 Not Found"},
      {"OPTIONS /anything HTTP/1.1\r\n\r\n", "204 No Content"},
      {"OPTIONS * HTTP/1.1\r\nOrigin: x\r\n\r\n", "204 No Content"},
      {"GET /file HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"GET /download HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"POST /upload?dir=/tmp HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"POST /notices/ack HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"POST /ports/disable?n=x HTTP/1.1\r\n\r\n", "400 Bad Request"},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    // The whole answer is compared, so these statuses must also come with an empty body and the
    // shared headers.
    EXPECT_EQ(exchange.run(c.request).bytes, text_reply(c.status)) << c.request;
  }
}

TEST(Serve, NoticesRecord) {
  Exchange exchange;
  const Reply empty = exchange.run("GET /notices HTTP/1.1\r\n\r\n");
  const std::string json = R"({"cleared":[],"notices":[]})";
  EXPECT_EQ(empty.bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(json.size()) + "\r\n" + std::string(shared) + "\r\n" + json);

  // Changing the recorder between runs is free of races because `run` joins the server thread
  // before it returns.
  exchange.notices.cleared_ids = {"s1", "s2"};
  models::PendingNoticeSummary notice;
  notice.notice_id = "n1";
  notice.session_id = "s3";
  notice.project_id = "p";
  notice.project_name = "Proj";
  notice.tab_name = "tab";
  notice.title = "make";
  notice.started_at = "1";
  notice.finished_at = "2";
  exchange.notices.queued = {notice};
  const std::string body = body_of(exchange.run("GET /notices HTTP/1.1\r\n\r\n").bytes);
  // Compared as text, so the order of the JSON fields matters as well as their names.
  EXPECT_EQ(body, R"({"cleared":["s1","s2"],"notices":[{"noticeId":"n1","sessionId":"s3",)"
                  R"("projectId":"p","projectName":"Proj","tabName":"tab","title":"make",)"
                  R"("startedAt":"1","finishedAt":"2"}]})");
  // Both requests went through the same recorder. Each one asks for the cleared sessions first and
  // the pending notices second, and swapping those calls in the server would fail here.
  EXPECT_EQ(exchange.notices.calls,
            (std::vector<std::string>{"cleared device-1", "pending device-1", "cleared device-1",
                                      "pending device-1"}));
}

TEST(Serve, AcksNoticesAndDisablesPorts) {
  struct Case {
    std::string request;
    std::string call;
    std::vector<std::string> ids;
  };
  // An empty part between ampersands adds no id, but a bare `n` adds one empty id. The ack route
  // ignores `b`. Values arrive decoded: x%2By+z becomes "x+y z".
  const Case cases[] = {
      {"POST /notices/ack?n=a&&n=b HTTP/1.1\r\n\r\n", "ack device-1", {"a", "b"}},
      {"POST /notices/ack?n HTTP/1.1\r\n\r\n", "ack device-1", {""}},
      {"POST /notices/ack?n=x%2By+z&b=q HTTP/1.1\r\n\r\n", "ack device-1", {"x+y z"}},
      {"POST /ports/disable?b=br1&b=br2 HTTP/1.1\r\n\r\n",
       "disable_ports device-1",
       {"br1", "br2"}},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    EXPECT_EQ(exchange.run(c.request).bytes, text_reply("204 No Content")) << c.request;
    EXPECT_EQ(exchange.notices.calls, std::vector<std::string>{c.call});
    // All ids of a request must arrive together in a single call, not in one call per id.
    EXPECT_EQ(exchange.notices.ids, std::vector<std::vector<std::string>>{c.ids});
  }
}

// A request for /notices whose head is `size` bytes long.
std::string notices_head(std::size_t size) {
  const std::string line = "GET /notices HTTP/1.1\r\n";
  std::string filler = "X-Fill: ";
  // The 4 covers the header's line end and the closing empty line. With 23 bytes of request line
  // and 8 of header name, `size` must be at least 35 or the unsigned subtraction wraps.
  filler.append(size - line.size() - filler.size() - 4, 'a');
  return line + filler + "\r\n\r\n";
}

TEST(Serve, HeadBounds) {
  Exchange exact;
  const std::string head = notices_head(files_server::head_limit);
  ASSERT_EQ(head.size(), files_server::head_limit);
  // Fifteen characters are exactly the status line without its line end; the rest of the answer is
  // covered elsewhere.
  EXPECT_EQ(head_of(exact.run(head).bytes).substr(0, 15), "HTTP/1.1 200 OK");

  Exchange over;
  const Reply refused = over.run(notices_head(files_server::head_limit + 1));
  // An oversized head is dropped without even an error status. Only the bytes are checked, not
  // `reset`, since closing a socket with unread input can reset the connection.
  EXPECT_EQ(refused.bytes, "");
  EXPECT_TRUE(over.notices.calls.empty());

  Exchange lines;
  std::string many = "GET /notices HTTP/1.1\r\n";
  // The `<=` is deliberate here: it writes one header more than the limit.
  for (std::size_t i = 0; i <= files_server::head_line_limit; ++i) many += "A: b\r\n";
  EXPECT_EQ(lines.run(many + "\r\n").bytes, "");
}

TEST(Serve, NoAnswerToAnUnfinishedHead) {
  for (const std::string request : {"", "GET /notices HTTP/1.1\r\n", "GET /noti"}) {
    Exchange exchange;
    // Ending the sending side tells the server that no more input will come; otherwise it would
    // wait for the rest of the head until its time ran out.
    exchange.end_request = true;
    EXPECT_EQ(exchange.run(request).bytes, "") << request;
    EXPECT_TRUE(exchange.notices.calls.empty());
  }
}

TEST(Serve, StalledClientIsLeft) {
  Exchange exchange;
  // Here the client keeps its sending side open, so only this time limit can end the exchange.
  // `run` reads until the server closes, and a short limit keeps the test quick.
  exchange.limits.head_time = std::chrono::milliseconds(20);
  EXPECT_EQ(exchange.run("GET /notices HTTP/1.1\r\n").bytes, "");
  EXPECT_TRUE(exchange.notices.calls.empty());
}

TEST(PasteImage, LengthChecks) {
  struct Case {
    std::string headers;
    std::string status;
  };
  // A length that does not parse counts as missing, so the twenty-digit value, which is over 64
  // bits, gives 411 and not 413. Zero parses but is refused as a bad request. No body is sent in
  // these cases, so the answer has to come from the headers alone.
  const Case cases[] = {
      {"", "411 Length Required"},
      {"Content-Length:\r\n", "411 Length Required"},
      {"Content-Length: -1\r\n", "411 Length Required"},
      {"Content-Length: +\r\n", "411 Length Required"},
      {"Content-Length: 99999999999999999999\r\n", "411 Length Required"},
      {"Content-Length: 0\r\n", "400 Bad Request"},
      {"Content-Length: 33554433\r\n", "413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    EXPECT_EQ(exchange.run("POST /clipboard/image HTTP/1.1\r\n" + c.headers + "\r\n").bytes,
              text_reply(c.status))
        << c.headers;
    EXPECT_TRUE(exchange.images.images.empty());
  }
}

TEST(PasteImage, HandsTheBodyToTheClipboard) {
  using Kind = files_server::PasteOutcome::Kind;
  // The failure text stays on the host: the expected 500 has an empty body like the other answers.
  const std::pair<files_server::PasteOutcome, std::string> cases[] = {
      {{Kind::done, ""}, "200 OK"},
      {{Kind::not_an_image, ""}, "400 Bad Request"},
      {{Kind::failed, "the pasteboard did not take the image"}, "500 Internal Server Error"},
  };
  for (const auto& [outcome, status] : cases) {
    Exchange exchange;
    exchange.images.outcome = outcome;
    // The two headers differ in case but name the same field, and the later one wins. Its +12
    // reads as 12 and takes the whole body; the earlier 5 would have cut it to "01234".
    const std::string request =
        "POST /clipboard/image HTTP/1.1\r\ncontent-length: 5\r\nContent-Length: +12\r\n\r\n"
        "0123456789ab";
    EXPECT_EQ(exchange.run(request).bytes, text_reply(status));
    EXPECT_EQ(exchange.images.images, std::vector<std::string>{"0123456789ab"});
  }
}

TEST(PasteImage, AcceptsExactlyTheLimit) {
  Exchange exchange;
  const std::string image(files_server::paste_limit, 'i');
  // The harness writes from a second thread while this one reads, so a body larger than the socket
  // buffers cannot block the test against itself.
  const Reply reply = exchange.run("POST /clipboard/image HTTP/1.1\r\nContent-Length: " +
                                   std::to_string(image.size()) + "\r\n\r\n" + image);
  EXPECT_EQ(reply.bytes, text_reply("200 OK"));
  // Stops the test if nothing was recorded, because `front` on an empty vector is undefined.
  ASSERT_EQ(exchange.images.images.size(), 1u);
  EXPECT_EQ(exchange.images.images.front().size(), files_server::paste_limit);
}

TEST(PasteImage, ShortBodyGetsNoAnswer) {
  Exchange exchange;
  // Only 3 of the 10 announced bytes are sent before the end of input. The server must neither
  // answer nor hand the partial image to the clipboard.
  exchange.end_request = true;
  const Reply reply =
      exchange.run("POST /clipboard/image HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(exchange.images.images.empty());
}

}  // namespace
}  // namespace files_server_test
