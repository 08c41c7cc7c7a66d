// Feeds arbitrary bytes to the command line's reader of the terminal socket
// (JSON lines and output frames), whole and split in two, and checks that it
// never crashes, that the split never changes what is read, and that every
// output frame it reads is written back to a frame that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/terminal_socket/output_frame.hpp"
#include "shared/terminal_socket/stream_reading.hpp"

namespace {

using terminal_socket::Output;
using terminal_socket::testing::Reading;

Reading read_all(std::string_view first, std::string_view second) {
  return terminal_socket::testing::read_pieces({first, second}, 4096, 1 << 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Reading whole = read_all(bytes, {});
  std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  if (read_all(bytes.substr(0, cut), bytes.substr(cut)) != whole) std::abort();
  for (const auto& item : whole.items) {
    const auto* output = std::get_if<Output>(&item);
    if (output == nullptr) continue;
    Reading again = read_all(
        terminal_socket::encode_output(output->session_id, output->offset, output->bytes), {});
    if (again.failed || again.items.size() != 1 || again.items[0] != item) std::abort();
  }
  return 0;
}
