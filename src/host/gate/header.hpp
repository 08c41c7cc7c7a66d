// The check of the gate header line, and the bounded scan that finds the
// line at the start of a forwarded connection. Both are pure: the listener
// peeks at the socket, asks `scan_header_line` whether the line is complete,
// consumes exactly its bytes (what follows belongs to the request behind it)
// and hands the line to `parse_gate_header`.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "host/gate/identity.hpp"

namespace gate {

// The header line with its line feed is at most this long. The largest real
// header carries one OpenSSH public key line (an 8,192-bit RSA key is about
// 1.4 KB) and a few short texts; the listener peeks this many bytes and closes
// a connection whose first line does not end within them, so that a local
// process cannot make it buffer without bound.
inline constexpr std::size_t header_line_limit = 4096;

struct HeaderScan {
  enum class State : unsigned char {
    need_more,  // no line feed yet: peek again (within the listener's deadline)
    complete,   // the line is the first `length` bytes, its line feed included
    refused,    // too long, or not UTF-8: close the connection
  };
  State state = State::need_more;
  std::size_t length = 0;
};

// Looks at the bytes received so far on a new connection (only the first
// `header_line_limit` of them count).
HeaderScan scan_header_line(std::string_view received);

// Checks a header line against the host's gate secret. None refuses the
// connection, whatever the reason: a line that is not one `GateHeader` (white
// space at the end aside), an empty host secret, another secret, a version
// other than 1, or a key that does not begin with "SHA256:". The secret is
// compared in constant time. The accepted identity does not keep the secret.
std::optional<GateIdentity> parse_gate_header(std::string_view line, std::string_view gate_secret);

// Whether two secrets are equal, in a time that does not depend on where
// they first differ (only on their lengths).
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace gate
