// Looking at a connection's bytes without taking them: what a waiting
// connection holds, and how each wait ends.
#include "host/remote/peek.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using remote::detail::Peeked;
using tcp = asio::ip::tcp;

// The deadline of a peek that is to end by it; a peek that is to decide
// has as long as a loaded machine could need.
constexpr auto short_wait = std::chrono::milliseconds(300);
constexpr auto patience = std::chrono::seconds(30);

struct Pair {
  Pair() : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), client(io) {
    client.connect(acceptor.local_endpoint());
    server.emplace(acceptor.accept());
  }
  asio::io_context io;
  tcp::acceptor acceptor;
  tcp::socket client;
  std::optional<tcp::socket> server;
};

Peeked peek(Pair& pair, std::size_t window, remote::detail::Clock::duration wait,
            std::function<bool(std::string_view)> decide) {
  std::optional<Peeked> got;
  asio::co_spawn(pair.io,
                 remote::detail::peek_until(&*pair.server, window,
                                            remote::detail::Clock::now() + wait, std::move(decide)),
                 [&got](std::exception_ptr error, Peeked peeked) {
                   if (!error) got = std::move(peeked);
                 });
  pair.io.restart();
  pair.io.run();
  EXPECT_TRUE(got.has_value());
  // Moved, not copied: a copy would hold only the bytes whatever the peek held.
  return got ? std::move(*got) : Peeked{};
}

TEST(PeekUntil, HowEachWaitEndsAndWhatItHolds) {
  struct Case {
    const char* name;
    std::string sent;
    bool close_after = false;
    std::size_t window = 8192;
    std::string decided_at;  // empty: never decided
    Peeked::End end;
    std::string bytes;
  };
  const std::string head = "GET /file HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      {"a slow head's first byte", "G", false, 8192, "", Peeked::End::expired, "G"},
      {"nothing at all", "", false, 8192, "", Peeked::End::silent, ""},
      {"an end before any byte", "", true, 8192, "", Peeked::End::closed, ""},
      {"a whole head", head, false, 8192, head, Peeked::End::decided, head},
      {"more than the window", head, false, 10, "", Peeked::End::expired, head.substr(0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    if (!c.sent.empty()) asio::write(pair.client, asio::buffer(c.sent));
    if (c.close_after) pair.client.shutdown(tcp::socket::shutdown_send);
    const std::string decided_at = c.decided_at;
    const auto wait = decided_at.empty() ? remote::detail::Clock::duration(short_wait)
                                         : remote::detail::Clock::duration(patience);
    const Peeked peeked = peek(pair, c.window, wait, [&decided_at](std::string_view bytes) {
      return !decided_at.empty() && bytes == decided_at;
    });
    EXPECT_EQ(peeked.end, c.end);
    EXPECT_EQ(peeked.bytes, c.bytes);
    // What the connection held while it waited: what arrived, not the
    // window ahead of it.
    EXPECT_LE(peeked.bytes.capacity(), 2 * peeked.bytes.size() + 32);
    // The bytes stay in the socket for whoever reads next.
    if (!c.sent.empty()) {
      std::string again(std::min(c.sent.size(), c.window), '\0');
      asio::read(*pair.server, asio::buffer(again));
      EXPECT_EQ(again, c.sent.substr(0, again.size()));
    }
  }
}

TEST(PeekUntil, DecidesOnEachLongerPeekAsTheBytesArrive) {
  Pair pair;
  std::promise<void> first_seen;
  asio::write(pair.client, asio::buffer(std::string("GET /")));
  std::thread rest([&] {
    first_seen.get_future().wait();
    asio::write(pair.client, asio::buffer(std::string(" HTTP/1.1\r\n\r\n")));
  });
  std::vector<std::string> looked_at;
  const Peeked peeked = peek(pair, 8192, patience, [&](std::string_view bytes) {
    looked_at.emplace_back(bytes);
    if (looked_at.size() == 1) first_seen.set_value();
    return bytes.find("\r\n\r\n") != std::string_view::npos;
  });
  rest.join();
  EXPECT_EQ(peeked.end, Peeked::End::decided);
  ASSERT_GE(looked_at.size(), 2u);
  EXPECT_EQ(looked_at.front(), "GET /");
  EXPECT_EQ(looked_at.back(), "GET / HTTP/1.1\r\n\r\n");
}

}  // namespace
