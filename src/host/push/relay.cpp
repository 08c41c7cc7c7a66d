// The relay's request bodies, built from a push and its sealed envelope, and
// the reading of its reply.
#include "host/push/relay.hpp"

#include <cassert>
#include <utility>

#include "shared/codec/codec.hpp"

namespace push {

namespace {

// A relay reply is one short word; anything near this size is not one, and
// the bound keeps a misbehaving server from making us parse megabytes.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
// The reply is flat; a deeper document is not a reply.
constexpr int kMaxReplyDepth = 16;

}  // namespace

std::string collapse_key(const PushPayload& payload) {
  return "session:" + payload.session_id;
}

std::string_view priority(bool high_priority) {
  return high_priority ? "high" : "normal";
}

GrantRequest grant_request(const PushRequest& request, SealedEnvelope envelope) {
  return GrantRequest{std::move(envelope), collapse_key(request.payload),
                      std::string(priority(request.high_priority))};
}

RelayRequest relay_request(const PushRequest& request, std::string host_id,
                           SealedEnvelope envelope) {
  assert(request.route.kind == PushVia::Kind::token);
  return RelayRequest{std::move(host_id),
                      request.device_id,
                      request.route.text,
                      std::move(envelope),
                      collapse_key(request.payload),
                      std::string(priority(request.high_priority))};
}

base::Result<RelayReply> read_relay_reply(std::string_view body) {
  if (body.size() > kMaxReplyBytes) {
    return base::fail("the reply is " + std::to_string(body.size()) + " bytes, more than " +
                      std::to_string(kMaxReplyBytes));
  }
  return codec::from_text<RelayReply>(body, codec::ParseOptions{kMaxReplyDepth});
}

}  // namespace push
