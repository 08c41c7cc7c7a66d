// One accepted desktop-pipe connection: the peer check, the hello answered
// with a welcome, the application attached as the link's current client,
// then every message it sends handled in order until the stream ends. Its
// writer puts the queued frames on the wire.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/desktop_ops/services.hpp"
#include "host/desktop_pipe_host/jobs.hpp"
#include "host/desktop_pipe_host/link.hpp"
#include "shared/build_id/build_id.hpp"
#include "shared/desktop_pipe/messages_fwd.hpp"
#include "shared/ipc/peer_info.hpp"

namespace desktop_pipe {

// A peer that has not said hello by then is closed: it would hold a task
// and a descriptor for ever.
inline constexpr std::chrono::seconds hello_limit{10};

// What every connection shares.
struct Context {
  std::shared_ptr<link::PipeLink> link;
  std::shared_ptr<desktop_ops::Services> services;
  Lanes lanes;
  build_id::BuildId build;  // this host's
  std::chrono::milliseconds hello_limit = desktop_pipe::hello_limit;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  Connection(Socket socket, std::shared_ptr<const Context> context, ipc::PeerInfo peer,
             std::uint64_t number);

  // The socket's strand, which the connection's task runs on.
  boost::asio::any_io_executor executor() const;

  // The connection's task, on the socket's strand.
  static boost::asio::awaitable<void> run(std::shared_ptr<Connection> self);

  // One message after the handshake; never waits for an operation.
  void handle(ClientMsg message);
  // Runs one operation and queues its reply on this connection's queue.
  void call(const client_msg::Call& call);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace desktop_pipe
