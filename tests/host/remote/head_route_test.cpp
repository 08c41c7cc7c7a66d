// The routing of a request head, decided on each longer peek.
#include "host/remote/head_route.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using remote::HeadRoute;

// A head is routed on whatever bytes have arrived. The upgrade text decides as soon as it is
// whole, even before its line or the head ends. Without it, file_server needs an empty line or a
// full window, and anything shorter is need_more.
TEST(HeadRoute, Table) {
  struct Case {
    std::string head;
    HeadRoute expected;
  };
  // Matching ignores letter case but not spacing: one space after the colon matches, none or two
  // does not.
  const Case cases[] = {
      {"GET /files/a HTTP/1.1\r\nHost: x\r\n\r\n", HeadRoute::file_server},
      {"GET /files/a HTTP/1.1\nHost: x\n\n", HeadRoute::file_server},
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n", HeadRoute::websocket},
      {"GET / HTTP/1.1\r\nUPGRADE: WebSocket\r\nConnection: Upgrade\r\n\r\n", HeadRoute::websocket},
      {"GET / HTTP/1.1\r\nuPgRaDe: wEbSoCkEt", HeadRoute::websocket},  // before the head ends
      {"GET / HTTP/1.1\r\nUpgrade:websocket\r\n\r\n", HeadRoute::file_server},
      {"GET / HTTP/1.1\r\nUpgrade:  websocket\r\n\r\n", HeadRoute::file_server},
      {"GET / HTTP/1.1\r\nUpgrade: websock", HeadRoute::need_more},
      {"GET / HTTP/1.1\r\nHost: x\r\n", HeadRoute::need_more},
      {"\xff\xfe\r\nupgrade: websocket", HeadRoute::websocket},
      {"", HeadRoute::need_more},
      {std::string(remote::head_window - 1, 'a'), HeadRoute::need_more},
      {std::string(remote::head_window, 'a'), HeadRoute::file_server},
      // The upgrade line beyond the window does not count.
      {std::string(remote::head_window, 'a') + "upgrade: websocket", HeadRoute::file_server},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::route_of_head(c.head), c.expected) << c.head;
}

TEST(HeadRoute, EveryPrefixOfAnUpgradeWaitsUntilItsUpgradeLine) {
  const std::string head =
      "GET /?z=deflate HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\n\r\n";
  // The 9 is the length of "websocket". The value starts at byte 52, so prefixes of 0 to 60 bytes
  // must wait and those from 61 on must give websocket.
  const std::size_t line_end = head.find("websocket") + 9;
  for (std::size_t n = 0; n <= head.size(); ++n) {
    EXPECT_EQ(remote::route_of_head(head.substr(0, n)),
              n < line_end ? HeadRoute::need_more : HeadRoute::websocket)
        << n;
  }
}

// The length includes the empty line itself: 14 bytes of request line plus \r\n\r\n is 18, plus
// \n\n is 16. Zero means the head has not ended, as when the last \n is still to come.
TEST(HeadLength, EndsAtTheFirstEmptyLine) {
  EXPECT_EQ(remote::head_length("GET / HTTP/1.1\r\n\r\nrest"), 18u);
  EXPECT_EQ(remote::head_length("GET / HTTP/1.1\n\nrest"), 16u);
  EXPECT_EQ(remote::head_length("a\n\nb\r\n\r\n"), 3u);
  EXPECT_EQ(remote::head_length("GET / HTTP/1.1\r\n\r"), 0u);
  EXPECT_EQ(remote::head_length(""), 0u);
}

}  // namespace
