// The terminal socket: the host's second local socket, for the command
// line's terminal commands (`ls`, `attach`, `new`, `detach`, `send`,
// `enter`). Every connection of a same-user peer is one local client of the
// host with the id "local-" and a random UUID; each line it sends is handed
// to the host, and each text the host queues for it is written back as one
// line. This module is the transport only: what the lines mean is the
// host's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/remote/client_channel.hpp"

namespace local_clients {

// The longest line a client may send, its line feed included: a whole
// paste or a long command line fits many times over, and a client past it
// is cut off rather than held in memory.
inline constexpr std::size_t max_line = 16 * 1024 * 1024;

// Most connections open at once: far more terminals than a person attaches,
// while a runaway script cannot take every descriptor the host has. One
// past it reads `refusal` and is closed.
inline constexpr std::size_t max_connections = 256;
// Past the limit a few more connections are admitted, for the requests
// that are answered once (`one_shot.hpp`): with every seat held, `ls` still
// shows what holds them and `detach` or `kill` frees them. Such a
// connection is refused at its first other line, and closed after
// `reserve_life` whatever it does; and with the reserve full, a newcomer
// takes the seat of the one idle longest once that one has been idle for
// `reserve_grace`, so that idle ones cannot keep the reserve as well. The
// grace covers the time the host takes to see what a client sent as it
// connected, on a loaded machine too.
inline constexpr std::size_t reserve_seats = 8;
inline constexpr std::chrono::seconds reserve_life{30};
inline constexpr std::chrono::milliseconds reserve_grace{500};
// The one line a connection past the limit (and the reserve) gets, an error
// the command line shows as it stands.
inline constexpr std::string_view refusal_code = "TOO_MANY_CLIENTS";
std::string refusal(std::size_t limit);

struct Limits {
  std::size_t connections = max_connections;
  std::size_t reserve = reserve_seats;
  std::chrono::seconds reserve_life = local_clients::reserve_life;
  std::chrono::milliseconds reserve_grace = local_clients::reserve_grace;
};

// How long a host that lets its sessions go waits for the lines its clients
// had sent to be handled: long enough for typing and pastes, short enough
// that a line waiting on something stuck does not hold the hand-over.
inline constexpr std::chrono::seconds input_stop_limit{2};

// Why a connection ended: its peer went, or the host let go of a peer that
// fell too far behind. The second comes back on its own, so what it bound
// must outlive the drop.
enum class Departure { left, fell_behind };

// What the terminal socket needs of the host; the host plugs its core in
// where it wires its parts together. Calls for one client come one after
// another, in the order of its lines; clients run in parallel. Each call
// runs on the runtime's blocking pool, so it may wait on locks and children.
class LocalHost {
 public:
  virtual ~LocalHost() = default;
  // The sink and the closer stay usable after the client is removed.
  virtual void add_local_client(const std::string& client_id, remote::ClientSink sink,
                                remote::CloseSignal closer) = 0;
  // One line, valid UTF-8 with trailing white space removed.
  virtual void handle_local_raw(const std::string& client_id, const std::string& text) = 0;
  // The connection has ended; once per added client.
  virtual void remove_local_client(const std::string& client_id, Departure why) = 0;
};

// The serving terminal socket; dropping it (or `stop`) stops accepting and
// frees the endpoint for the next host. Connections already accepted run on
// until their peers leave.
class Server {
 public:
  Server() = default;
  ~Server();
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;

  bool serving() const { return state_ != nullptr; }
  void stop();

  // For a host about to let its sessions go: the call stops accepting and
  // shuts every connection for reading, then returns once each has handled
  // the lines it had received (at most `input_stop_limit`). What a client
  // sent before reaches the sessions while this host holds them; its later
  // writes fail, so it sends them again to the next host. Any thread but
  // the runtime's and a line's handler.
  std::function<void()> input_stopper() const;

  struct State;
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Binds the endpoint and starts the accept loop as a task on the host's
// runtime. When the endpoint cannot be bound ("could not serve the terminal
// socket: {}") or another host holds it ("another host serves the terminal
// socket"), that is logged (category "local") and the host runs on without
// a terminal socket: the Server serves nothing.
Server start(std::shared_ptr<LocalHost> host, Limits limits = {});

}  // namespace local_clients
