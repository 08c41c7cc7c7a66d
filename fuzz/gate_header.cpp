// Whatever a local process writes first on a connection to the loopback
// listener: the line scan stays within its bound and hands over only a
// complete UTF-8 line; the header check never crashes, accepts only the
// host's secret, version 1 and a "SHA256:" key, and an accepted identity
// written back into a header is accepted again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/gate/header.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/utf8.hpp"

namespace {

constexpr std::string_view secret = "fuzz-secret";

void check(std::string_view line) {
  const auto identity = gate::parse_gate_header(line, secret);
  if (!identity) return;
  if (!identity->key.starts_with("SHA256:")) std::abort();
  const gate::GateHeader again{1, std::string(secret), *identity};
  if (gate::parse_gate_header(codec::to_text(again), secret) != identity) std::abort();
  if (gate::parse_gate_header(line, "fuzz-secreT")) std::abort();
  if (gate::parse_gate_header(line, "")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  using State = gate::HeaderScan::State;
  const gate::HeaderScan scan = gate::scan_header_line(received);
  switch (scan.state) {
    case State::complete: {
      if (scan.length == 0 || scan.length > gate::header_line_limit) std::abort();
      const std::string_view line = received.substr(0, scan.length);
      if (line.back() != '\n' || line.find('\n') != scan.length - 1) std::abort();
      if (!codec::utf8::is_valid(line)) std::abort();
      check(line);
      break;
    }
    case State::need_more:
      if (size >= gate::header_line_limit) std::abort();
      break;
    case State::refused:
      break;
  }
  // The check alone, on any text at all.
  check(received);
  return 0;
}
