// Local endpoints on Unix-domain sockets. Every local channel (the desktop
// pipe, the keeper socket, the terminal socket, the control socket) is named
// by an endpoint name that does not depend on the file system; this layer maps
// it to a socket file in a private per-user directory, lets exactly one process
// serve it (whoever holds the exclusive lock of the endpoint's lock file), and
// reads the credentials of connecting peers.
//
// The lock is an open-file-description lock: the kernel drops it when the
// serving process ends or closes the file, so a server killed without clean-up
// leaves only a stale socket file, which the next server replaces. Probing the
// lock (`lock_held`) never takes it, so a probe cannot make a starting server
// believe the endpoint is already served.
//
// Everything here is a plain blocking call that keeps no state; any thread may
// call it. Every descriptor is opened close-on-exec. Nothing is logged here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"
#include "shared/ipc/peer_info.hpp"

namespace ipc::unix {

using platform::posix::UniqueFd;

// Socket files longer than this are named by a digest of the endpoint name.
inline constexpr std::size_t max_socket_path = 100;

// The peer of a connection as the kernel reports it.
struct Credentials {
  std::uint32_t uid = 0;
  // Absent when the kernel could not name the peer's process.
  std::optional<std::uint32_t> pid;
};

// <per-user temporary directory>/quorvane-<uid>, created with mode 0700 when
// missing and checked on every call: it must be a real directory (not a
// symbolic link) owned by this user with no permission for group or others.
base::Result<std::filesystem::path> private_dir();

// The socket file of an endpoint: the name's last component (after the last
// backslash or slash) plus ".sock" in the private directory, or
// "ctl-<16 hex digits of SHA-256 of the whole name>.sock" when that path
// would exceed max_socket_path bytes. A path that still does not fit a socket
// address (a temporary directory of more than about 80 bytes) is an error.
base::Result<std::filesystem::path> socket_path(std::string_view endpoint);

// The same naming rule inside a given directory, without touching it.
std::filesystem::path socket_path_in(const std::filesystem::path& dir, std::string_view endpoint);

// A served endpoint: the listening socket, its socket file and the held lock.
// Dropping it deletes the socket file, then closes the socket and the lock
// file, which lets the next server in.
class Bound {
 public:
  Bound(UniqueFd listener, std::filesystem::path path, UniqueFd lock, UniqueFd stop);
  Bound(Bound&& other) noexcept = default;
  Bound& operator=(Bound&& other) noexcept;
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  ~Bound();

  // The listening socket, non-blocking; owned by this object. Callers that
  // drive their own event loop wait for it to be readable and then call
  // Listener::try_accept.
  int listener() const { return listener_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Makes every waiting and later Listener::accept on this endpoint answer
  // "stopped". Any thread may call it; the endpoint stays bound until dropped.
  void stop() const;
  int stop_event() const { return stop_.get(); }

 private:
  void release();

  UniqueFd listener_;
  std::filesystem::path path_;
  UniqueFd lock_;
  UniqueFd stop_;
};

// Another process holds the endpoint's lock: it serves the endpoint, or is
// about to.
struct Held {};

using BindOutcome = std::variant<Bound, Held, base::Error>;

// Takes the endpoint's lock without waiting, removes a stale socket file and
// listens. Never touches the socket file of a live server.
BindOutcome bind_locked(std::string_view endpoint);

// An accepted connection: a blocking, close-on-exec stream socket, with the
// peer's credentials when the kernel could report them.
struct Accepted {
  UniqueFd stream;
  std::optional<Credentials> credentials;
};

struct Listener {
  // bind_locked, with Held turned into the error "another process serves it".
  static base::Result<Bound> bind(std::string_view endpoint);

  // Waits for the next connection; none once Bound::stop was called.
  static base::Result<std::optional<Accepted>> accept(const Bound& bound);

  // Does not wait: none when no connection is pending.
  static base::Result<std::optional<Accepted>> try_accept(const Bound& bound);
};

// The credentials of the other end of a connected Unix stream socket.
base::Result<Credentials> peer_credentials(int stream);

PeerInfo peer_info(std::uint32_t uid, std::optional<std::uint32_t> pid);

// Whether some open file holds the lock of the endpoint whose socket file this
// is (this process's own Bound included). Never takes the lock; any error
// reads as not held.
bool lock_held(const std::filesystem::path& socket_file);

// lock_held of the endpoint's socket path; false when it cannot be computed.
bool is_served(std::string_view endpoint);

// Nobody serves the endpoint: no socket file, or a stale one with a free lock.
struct NotServed {};
// A server holds the lock but did not listen before the deadline.
struct TimedOut {};

using ConnectOutcome = std::variant<UniqueFd, NotServed, TimedOut, base::Error>;

// Connects to an endpoint. A refused connection while the lock is held means
// a server is starting: retried every 50 ms (sleeping the calling thread)
// until the deadline, which is consulted only after a refusal. The stream is
// blocking and close-on-exec.
ConnectOutcome connect(std::string_view endpoint, std::chrono::steady_clock::time_point deadline);

}  // namespace ipc::unix
