// Whether the internet answers: a TCP connection to a few fixed public
// addresses, tried in order, each with its own time-out. Address literals,
// so no name lookup stands between the machine and the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace connectivity {

struct Target {
  std::string_view address;  // an IPv4 literal
  std::uint16_t port;
};

// Two public name servers on TCP port 53, then a public web service on 443:
// a network that lets one kind through and not the other still counts.
inline constexpr Target kProbeTargets[] = {
    {"1.1.1.1", 53},
    {"8.8.8.8", 53},
    {"1.0.0.1", 443},
};

inline constexpr std::chrono::milliseconds kConnectTimeout{2000};

// Whether one target accepts a TCP connection within the time-out; the
// connection is closed at once. A text that is not an IPv4 literal answers
// false.
bool accepts(const Target& target, std::chrono::milliseconds timeout = kConnectTimeout);

// Whether any target accepts, trying them in order.
bool any_accepts(std::span<const Target> targets,
                 std::chrono::milliseconds timeout = kConnectTimeout);

}  // namespace connectivity
