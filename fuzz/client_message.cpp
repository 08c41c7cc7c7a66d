// Any bytes given to the client message reader give one message or an error
// text, never a crash. A message that reads must read again, unchanged, from
// what the codec writes for it, and its request id must be the one it holds.
#include "host/messages/client_message.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = messages::read_client_message(text);
  if (!message.ok()) {
    if (message.error().empty()) std::abort();
    return 0;
  }
  std::string written = codec::to_text(*message);
  auto again = messages::read_client_message(written);
  if (!again.ok() || again->index() != message->index()) std::abort();
  if (codec::to_text(*again) != written) std::abort();
  if (messages::request_id(*again) != messages::request_id(*message)) std::abort();
  return 0;
}
