// The control socket's line reader and line parsers on any bytes: every line
// becomes a request or an error answer, and a host's line an event, an
// answer or an error; a request read back from its own encoding is the same.
// Never a crash, never more than one line held.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/control/line_reader.hpp"
#include "shared/control/protocol.hpp"

namespace {

void check_line(std::string_view line) {
  auto parsed = control::parse_request(line);
  if (parsed) {
    const control::Request& request = *parsed;
    auto again =
        control::parse_request(control::encode_request(request.id, request.op, request.args));
    if (!again || again->id != request.id || again->op != request.op ||
        again->args != request.args) {
      std::abort();
    }
  } else {
    (void)control::encode_response(
        control::Response::failure(parsed.error().id, parsed.error().error));
  }
  if (auto server_line = control::parse_server_line(line)) (void)control::describe(*server_line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest, the stream, is cut into pieces.
  std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  control::LineReader reader;
  while (!input.empty()) {
    input.remove_prefix(reader.put(input.substr(0, piece)));
    if (reader.state() == control::LineReader::State::line) {
      check_line(reader.take_line());
    } else if (reader.state() != control::LineReader::State::need_more) {
      return 0;
    }
  }
  if (auto last = reader.finish()) check_line(*last);
  return 0;
}
