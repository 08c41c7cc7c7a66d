// HTTP GET on libcurl, with a client of its own per call: a small reply read
// whole (bounded), or a large body handed over piece by piece as it arrives so
// that the caller can hash and store it without holding it. What the status
// and the body mean is the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/network/http_post.hpp"
#include "shared/base/result.hpp"

namespace network {

struct HttpGet {
  std::string url;  // http or https only
  // Header lines "name: value"; a line holding a control character is
  // refused rather than sent.
  std::vector<std::string> headers;
  // For the whole exchange: connection, TLS, request and the whole body.
  std::chrono::milliseconds timeout{10000};
  // A PEM file of extra trust anchors used instead of the system's store;
  // empty for the system's store. Verification itself is never turned off.
  std::string ca_file;
};

// Sends the GET and reads the body whole, up to `max_body` bytes. Fails like
// `post`, with the transport's text, when no final reply head arrived. A
// reply whose body is larger, broken off or cut by the time-out comes back
// with body_complete false. Blocks for up to the time-out; any thread.
base::Result<HttpReply> get(const HttpGet& request, std::size_t max_body);

// The head of a streamed reply: its status and, when the server stated it,
// the exact length of the body.
struct ReplyHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> length;
};

// How a streamed GET ended.
enum class StreamEnd {
  complete,   // the whole body arrived
  stopped,    // a callback asked to stop
  broke_off,  // the head arrived, then the body did not, whole
};

// Receives a streamed reply. `head` is called once, before any piece;
// `piece` once per piece of the body as it arrives. Either answers false to
// stop the transfer at once.
struct StreamSink {
  std::function<bool(const ReplyHead&)> head;
  std::function<bool(std::string_view)> piece;
};

// Sends the GET and streams the reply into `sink`. Redirects are not
// followed (a 3xx is the reply); certificates and host names are verified.
// Fails with the transport's text when no final reply head arrived;
// otherwise says how the body ended. Blocks for up to the time-out; any
// thread.
base::Result<StreamEnd> stream_get(const HttpGet& request, const StreamSink& sink);

}  // namespace network
