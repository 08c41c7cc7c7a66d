// Any line a terminal-socket client sends gives one local request or an
// error text, never a crash. A request that reads must read again, unchanged,
// from what the codec writes for it; its command words quote into one text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/local_messages/local_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = local_messages::read_local_message(text);
  if (!message.ok()) {
    if (message.error().empty()) std::abort();
    return 0;
  }
  std::string written = codec::to_text(*message);
  auto again = local_messages::read_local_message(written);
  if (!again.ok() || again->index() != message->index()) std::abort();
  if (codec::to_text(*again) != written) std::abort();
  if (local_messages::request_id(*again) != local_messages::request_id(*message)) std::abort();
  if (const auto* enter = std::get_if<local_messages::Enter>(&*message); enter && enter->command) {
    const std::string quoted = local_messages::shell_words(*enter->command);
    if (!enter->command->empty() && quoted.empty()) std::abort();
  }
  return 0;
}
