#include "shared/ipc/unix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dirs/dirs.hpp"
#include "shared/security/sha256.hpp"

namespace ipc::unix {
namespace {

base::Error os_error(int error) {
  return base::fail(std::system_category().message(error));
}

std::string_view last_component(std::string_view endpoint) {
  auto cut = endpoint.find_last_of("\\/");
  return cut == std::string_view::npos ? endpoint : endpoint.substr(cut + 1);
}

std::string short_digest(std::string_view text) {
  return security::sha256_hex(text, 8);
}

// The longest path a socket address holds, its terminating NUL left out.
constexpr std::size_t max_address = sizeof(sockaddr_un::sun_path) - 1;

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // socket_path refuses every path longer than max_address.
  std::memcpy(address.sun_path, path.c_str(), std::min(path.native().size(), max_address));
  return address;
}

std::string lock_path_of(const std::filesystem::path& socket_file) {
  return socket_file.native() + ".lock";
}

// An exclusive lock over the whole file, owned by the open file description.
struct flock whole_file_lock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

bool set_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

base::Result<std::filesystem::path> private_dir() {
  auto dir = platform::dirs::user_temp_dir() / ("quorvane-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  struct stat status {};
  if (::lstat(dir.c_str(), &status) != 0) return os_error(errno);
  if (!S_ISDIR(status.st_mode) || (status.st_mode & 077) != 0 || status.st_uid != ::getuid()) {
    return base::fail(dir.native() + " is not this user's private directory");
  }
  return dir;
}

std::filesystem::path socket_path_in(const std::filesystem::path& dir, std::string_view endpoint) {
  auto path = dir / (std::string(last_component(endpoint)) + ".sock");
  if (path.native().size() <= max_socket_path) return path;
  return dir / ("ctl-" + short_digest(endpoint) + ".sock");
}

base::Result<std::filesystem::path> socket_path(std::string_view endpoint) {
  auto dir = private_dir();
  if (!dir) return std::move(dir).take_error();
  auto path = socket_path_in(*dir, endpoint);
  // Under a very long temporary directory even the short form does not fit a
  // socket address. Binding a cut-off name would leave a socket file that no
  // server ever removes again (they all unlink the full name).
  if (path.native().size() > max_address) {
    return base::fail(path.native() + " is too long for a socket address");
  }
  return path;
}

Bound::Bound(UniqueFd listener, std::filesystem::path path, UniqueFd lock, UniqueFd stop)
    : listener_(std::move(listener)),
      path_(std::move(path)),
      lock_(std::move(lock)),
      stop_(std::move(stop)) {}

Bound& Bound::operator=(Bound&& other) noexcept {
  if (this != &other) {
    release();
    listener_ = std::move(other.listener_);
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

Bound::~Bound() {
  release();
}

void Bound::release() {
  // The socket file goes first, while the lock still keeps the next server
  // out; closing the lock file last lets it in.
  if (listener_) ::unlink(path_.c_str());
  listener_.reset();
  stop_.reset();
  lock_.reset();
}

void Bound::stop() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
}

BindOutcome bind_locked(std::string_view endpoint) {
  auto path = socket_path(endpoint);
  if (!path) return std::move(path).take_error();

  auto lock_path = lock_path_of(*path);
  UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return os_error(errno);
  struct flock request = whole_file_lock();
  if (::fcntl(lock.get(), F_OFD_SETLK, &request) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Held{};
    return os_error(errno);
  }

  // Holding the lock, any socket file here was left by a server that died.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return os_error(errno);

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return os_error(errno);
  sockaddr_un address = address_of(*path);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return os_error(errno);
  }
  if (::listen(listener.get(), SOMAXCONN) != 0) {
    int error = errno;
    ::unlink(path->c_str());
    return os_error(error);
  }
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) {
    int error = errno;
    ::unlink(path->c_str());
    return os_error(error);
  }
  return Bound(std::move(listener), std::move(*path), std::move(lock), std::move(stop));
}

base::Result<Bound> Listener::bind(std::string_view endpoint) {
  auto outcome = bind_locked(endpoint);
  if (auto* bound = std::get_if<Bound>(&outcome)) return std::move(*bound);
  if (std::holds_alternative<Held>(outcome)) return base::fail("another process serves it");
  return std::get<base::Error>(std::move(outcome));
}

base::Result<std::optional<Accepted>> Listener::try_accept(const Bound& bound) {
  for (;;) {
    int fd = ::accept4(bound.listener(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Accepted>();
      return os_error(errno);
    }
    Accepted accepted{UniqueFd(fd), std::nullopt};
    if (auto credentials = peer_credentials(fd)) accepted.credentials = *credentials;
    return std::optional<Accepted>(std::move(accepted));
  }
}

base::Result<std::optional<Accepted>> Listener::accept(const Bound& bound) {
  for (;;) {
    pollfd waits[2] = {{bound.stop_event(), POLLIN, 0}, {bound.listener(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (waits[0].revents != 0) return std::optional<Accepted>();
    auto accepted = try_accept(bound);
    if (!accepted || accepted->has_value()) return accepted;
  }
}

base::Result<Credentials> peer_credentials(int stream) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(stream, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return os_error(errno);
  Credentials credentials{static_cast<std::uint32_t>(peer.uid), std::nullopt};
  // The kernel reports 0 for a process it cannot name in our namespace.
  if (peer.pid > 0) credentials.pid = static_cast<std::uint32_t>(peer.pid);
  return credentials;
}

PeerInfo peer_info(std::uint32_t uid, std::optional<std::uint32_t> pid) {
  return PeerInfo{std::to_string(uid), std::nullopt, pid.value_or(0)};
}

bool lock_held(const std::filesystem::path& socket_file) {
  auto lock_path = lock_path_of(socket_file);
  UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock) return false;
  struct flock probe = whole_file_lock();
  if (::fcntl(lock.get(), F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool is_served(std::string_view endpoint) {
  auto path = socket_path(endpoint);
  return path && lock_held(*path);
}

ConnectOutcome connect(std::string_view endpoint, std::chrono::steady_clock::time_point deadline) {
  auto path = socket_path(endpoint);
  if (!path) return std::move(path).take_error();
  sockaddr_un address = address_of(*path);
  for (;;) {
    // Non-blocking, so that a server with a full backlog cannot hold the
    // caller past its deadline.
    UniqueFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!stream) return os_error(errno);
    if (::connect(stream.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      if (!set_blocking(stream.get())) return os_error(errno);
      return stream;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == ENOENT) return NotServed{};
    if (error != ECONNREFUSED && error != EAGAIN) return os_error(error);
    // Refused with the lock held: a server is between taking the lock and
    // listening (or its backlog is full). With the lock free the file is stale.
    if (!lock_held(*path)) return NotServed{};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return TimedOut{};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), deadline - now));
  }
}

}  // namespace ipc::unix
