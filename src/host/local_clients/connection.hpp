// One terminal-socket connection, from registration to removal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/local_clients/local_clients.hpp"
#include "host/local_clients/reserve_seats.hpp"

namespace local_clients::detail {

// "local-" and a random UUID.
std::string new_client_id();

// The line as the host gets it: trailing white space removed.
std::string_view trimmed_line(std::string_view line);

// The reading sides of the open connections, so that all of them can be
// stopped at once. Any thread.
class Inputs {
 public:
  // A connection starts reading; `stop` shuts its reading side (on its own
  // strand). None once the inputs were stopped: it must not read.
  std::optional<std::uint64_t> open(std::function<void()> stop);
  // The connection has handled the last line it read.
  void closed(std::uint64_t token);
  // Stops every reading side and refuses new ones; returns once each
  // connection has handled what it had read, or at `deadline`.
  void stop(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;  // a leaf
  std::condition_variable closed_;
  std::map<std::uint64_t, std::function<void()>> open_;
  std::uint64_t next_ = 0;
  bool stopped_ = false;
};

// A connection admitted past the limit: what it is told when it sends a
// line that is not answered once or its seat is given to a newcomer, how
// long it may stay, and its seat.
struct ReserveSeat {
  std::string refusal;
  std::chrono::seconds life;
  std::shared_ptr<ReserveSeats> seats;
  std::uint64_t seat = 0;
};

// Serves one accepted connection on its strand until either side ends it:
// registers the client, hands each line to the host on the blocking pool
// (awaiting it before the next line, so a client's lines keep their order
// while its outbound texts are written meanwhile), and removes the client
// at the end. Once `inputs` are stopped it reads what had arrived, and its
// peer's later writes fail. `seat` counts the connection as open; it is let
// go as the client's removal begins. On a reserve seat, a line that is not
// `one_shot` is not handed over: the client reads `refusal` and is closed,
// as it is when a newcomer takes its seat while it is idle; and the
// connection is closed once its life is over. `served` is let go last,
// once the client is removed and its socket closed.
boost::asio::awaitable<void> serve(boost::asio::local::stream_protocol::socket socket,
                                   std::shared_ptr<LocalHost> host, std::shared_ptr<Inputs> inputs,
                                   std::shared_ptr<void> seat, std::optional<ReserveSeat> reserve,
                                   std::shared_ptr<void> served);

}  // namespace local_clients::detail
