// Any bytes as the relay's answer to a push read as a reply or an error
// text, never a crash; a reply always gives an outcome, and a report never
// carries a raw control character into the log.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/push/outcome.hpp"
#include "host/push/relay.hpp"

namespace {

void check(const push::Verdict& verdict) {
  if (!verdict.report) return;
  for (char c : *verdict.report) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reply = push::read_relay_reply(bytes);
  if (!reply) {
    if (reply.error().empty()) std::abort();
    return 0;
  }
  push::Verdict token = push::outcome_of(*reply);
  push::Verdict grant = push::grant_outcome_of(*reply);
  // A reply (not an error) reads alike on both routes.
  if (!(token == grant)) std::abort();
  check(token);
  if (token.outcome == push::PushOutcome::rate_limited ||
      token.outcome == push::PushOutcome::revoked) {
    std::abort();
  }
  return 0;
}
