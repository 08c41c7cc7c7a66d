// One HTTP POST, made with a client of its own and bounded in time and in
// reply size: the transport under the account-service calls. Texts in, a
// status and text out; what the status and body mean is the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/result.hpp"

namespace network {

// The largest reply body read. The biggest answer of the account service is
// the account's device list, a few hundred bytes per device, so 4 MiB holds
// thousands of devices while a broken or hostile server cannot make the host
// hold or parse more than that.
inline constexpr std::size_t kMaxReplyBody = 4 * 1024 * 1024;

struct HttpPost {
  std::string url;  // http or https only
  // Header lines "name: value"; a line holding a control character (CR, LF,
  // NUL, ...) is refused rather than sent, so no value can add a header.
  std::vector<std::string> headers;
  std::string body;
  // For the whole exchange: connection, TLS, request and reply.
  std::chrono::milliseconds timeout{10000};
  // A PEM file of extra trust anchors used instead of the system's store;
  // empty for the system's store. Verification itself is never turned off.
  std::string ca_file;
};

struct HttpReply {
  std::uint16_t status = 0;
  // The whole body when body_complete; empty otherwise.
  std::string body;
  // False when the reply head arrived but its body did not, whole: larger
  // than kMaxReplyBody, cut by the time-out or by a broken connection.
  bool body_complete = false;
};

// Sends the POST and waits for the reply, blocking the calling thread for up
// to the time-out: call it from a blocking pool or a thread of its own.
// Redirects are not followed (a 3xx is the reply); certificates and host
// names are verified; the usual proxy variables are honoured. Fails, with
// the transport's own text, when no final reply head arrived: no
// connection, the time-out, a TLS failure, a malformed URL or header. Safe
// from any thread; calls share nothing.
base::Result<HttpReply> post(const HttpPost& request);

}  // namespace network
