// What a running gate says about itself in `status.json` in its state
// directory, and what the host makes of it. The gate writes the file once it
// listens; the host polls it while a launch waits. Pure: the file's bytes
// in, the record out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/codec/record.hpp"

namespace gate_companion {

inline constexpr std::string_view status_file_name = "status.json";

struct GateStatus {
  // Fingerprint of the gate's host key; the gate is ready only once it is
  // not empty.
  std::string host_key;
  std::string lan_address;      // "<address>:<port>" the devices reach it on
  std::string overlay_address;  // "<address>:<port>" the overlay node forwards to

  bool operator==(const GateStatus&) const = default;
};

// The file's text as a status; none when it is not one (not JSON, a member
// of the wrong kind or given twice). Absent members read as empty text.
std::optional<GateStatus> parse_status(std::string_view text);

// Whether a status read from the file says the gate is ready.
bool is_ready(const std::optional<GateStatus>& status);

// The port after the last ":" of a listen address, when it is a decimal
// number from 0 to 65535 (a leading "+" allowed); none otherwise.
std::optional<std::uint16_t> port_of(std::string_view address);

}  // namespace gate_companion

template <>
struct codec::Describe<gate_companion::GateStatus> {
  using R = gate_companion::GateStatus;
  static constexpr std::string_view name = "GateStatus";
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("hostKey", &R::host_key).or_default(),
      codec::field("lanAddress", &R::lan_address).or_default(),
      codec::field("overlayAddress", &R::overlay_address).or_default(),
  };
};
