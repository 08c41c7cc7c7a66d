/*
 * Tests whether a TCP connection to an IPv4 target completes in time, sending no data over it.
 * Targets are tried one after another until the first success, so the time-outs add up when none
 * answers: three targets at 2 s take about 6 s.
 */
#include "host/connectivity/reach.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "platform/posix/fd.hpp"

namespace connectivity {

bool accepts(const Target& target, std::chrono::milliseconds timeout) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(target.port);
  const std::string text(target.address);
  // Parses a numeric address only; a host name fails here without a lookup.
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return false;

  platform::posix::UniqueFd socket(
      ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) return false;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Recomputed on each pass so that signals can't stretch the wait: interrupted after 700 of
    // 2000 ms, poll gets about 1300.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{socket.get(), POLLOUT, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // A failed connect wakes poll too, so SO_ERROR decides: 0 means connected, while a refusal
    // leaves ECONNREFUSED and gives false.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

bool any_accepts(std::span<const Target> targets, std::chrono::milliseconds timeout) {
  for (const Target& target : targets) {
    if (accepts(target, timeout)) return true;
  }
  return false;
}

}  // namespace connectivity
