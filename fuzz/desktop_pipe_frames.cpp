// The desktop pipe's frame reader and message readers on any bytes: every
// frame it completes decodes to a frame or a clear error, re-encoding a
// decoded data frame reads back the same, and every JSON frame that reads as
// a message of either side is written again and read back; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"

namespace {

using namespace desktop_pipe;

// A message read, written and read again must read again.
template <class Message>
void round_trip(const base::Result<Message>& read,
                base::Result<Message> (*reader)(std::string_view)) {
  if (!read) return;
  auto written = frame::encode_json(*read);
  if (!reader(std::string_view(written).substr(5))) std::abort();
}

void check_json(std::string_view text) {
  round_trip<ClientMsg>(read_client_msg(text), &read_client_msg);
  round_trip<HostMsg>(read_host_msg(text), &read_host_msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest, the stream, is cut into pieces.
  std::size_t piece = 1 + data[0] % 17;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  frame::FrameReader reader;
  while (!input.empty() && !reader.failed()) {
    input.remove_prefix(reader.put(input.substr(0, piece)));
    if (!reader.done()) continue;
    auto decoded = reader.take();
    if (!decoded) continue;
    if (auto* text = std::get_if<DataFrame>(&*decoded)) {
      auto again = frame::decode(frame::kind_data, frame::encode_data(*text).substr(5));
      if (!again || std::get<DataFrame>(*again) != *text) std::abort();
    } else {
      check_json(std::get<JsonFrame>(*decoded).text);
    }
  }
  return 0;
}
