// The pairing windows the gate may admit a pairing device through, as the
// gate reads them from `pairing.json`: one entry per open window, naming it by
// the SHA-256 of its token, so the tokens themselves never leave the host.
// Pure: no locks, no files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"

namespace gate_files {

struct PairingWindowEntry {
  std::string hash;                // SHA-256 of the token's bytes, 64 lower-case hex digits
  std::int64_t expires_at_ms = 0;  // when the window closes, Unix milliseconds

  bool operator==(const PairingWindowEntry&) const = default;
};

struct PairingWindow {
  std::vector<PairingWindowEntry> grants;  // the open windows; order not significant

  bool operator==(const PairingWindow&) const = default;
};

// Adds the window of one pairing grant when it is still open at `now_ms`; a
// grant expiring in that very millisecond still is.
void add_if_open(PairingWindow& window, std::string_view token, std::int64_t expires_at_ms,
                 std::int64_t now_ms);

// The windows of a grant table (pairs of token and expiry in Unix
// milliseconds), in the table's order; expired grants are left out, not
// removed.
template <class Grants>
PairingWindow open_pairing_window(const Grants& grants, std::int64_t now_ms) {
  PairingWindow window;
  for (const auto& [token, expires_at_ms] : grants) {
    add_if_open(window, token, expires_at_ms, now_ms);
  }
  return window;
}

// The file's bytes: compact JSON without a line feed.
std::string pairing_json(const PairingWindow& window);

}  // namespace gate_files

template <>
struct codec::Describe<gate_files::PairingWindowEntry> {
  using R = gate_files::PairingWindowEntry;
  static constexpr std::string_view name = "PairingWindowEntry";
  static constexpr auto fields = codec::Fields{
      codec::field("hash", &R::hash),
      codec::field("expiresAtMs", &R::expires_at_ms),
  };
};

template <>
struct codec::Describe<gate_files::PairingWindow> {
  using R = gate_files::PairingWindow;
  static constexpr std::string_view name = "PairingWindow";
  static constexpr auto fields = codec::Fields{
      codec::field("grants", &R::grants),
  };
};
