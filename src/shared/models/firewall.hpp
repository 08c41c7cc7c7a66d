// The application-firewall state of the remote-access companion programs, as
// the desktop window shows it (value tree only).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace models {

enum class FirewallState : std::uint8_t {
  allowed,
  blocked,
  partial,
  unknown,
  unsupported,
  block_all
};

struct FirewallStatus {
  // The defaults claim nothing: a status nobody filled in reads as unknown and unreachable, not as
  // allowed.
  FirewallState state = FirewallState::unknown;
  std::uint16_t port = 0;
  bool reachable = false;
  bool prompt = false;

  bool operator==(const FirewallStatus&) const = default;
};

}  // namespace models

template <>
struct codec::EnumNames<models::FirewallState> {
  static constexpr std::string_view name = "FirewallState";
  // Texts pair with enumerators by position: block_all has value 5 and texts[5] is "blockAll". A
  // new state needs its text at the same index. A text too many fails to compile, but one too few
  // leaves an empty text at the end.
  static constexpr std::array<std::string_view, 6> texts{"allowed", "blocked",     "partial",
                                                         "unknown", "unsupported", "blockAll"};
};

template <>
struct codec::Describe<models::FirewallStatus> {
  using R = models::FirewallStatus;
  static constexpr std::string_view name = "FirewallStatus";
  static constexpr auto fields = codec::Fields{
      codec::field("state", &R::state),
      codec::field("port", &R::port),
      codec::field("reachable", &R::reachable),
      codec::field("prompt", &R::prompt),
  };
};
