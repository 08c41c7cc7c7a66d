/*
 * Decodes the gate's polled status text, lets a launch stop waiting once a host key is present,
 * and extracts the LAN port that later launches ask for again.
 */
#include "host/gate_companion/status.hpp"

#include "shared/codec/codec.hpp"

namespace gate_companion {

std::optional<GateStatus> parse_status(std::string_view text) {
  auto status = codec::from_text<GateStatus>(text);
  if (!status) return std::nullopt;
  return *std::move(status);
}

bool is_ready(const std::optional<GateStatus>& status) {
  return status && !status->host_key.empty();
}

std::optional<std::uint16_t> port_of(std::string_view address) {
  // Searching from the end keeps the colons of an IPv6 address out of it: "[::1]:8022" gives 8022.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = address.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run cannot wrap round: the sum peaks at 655359 before
    // returning.
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace gate_companion
