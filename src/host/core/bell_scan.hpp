// Whether a chunk of a session's output rings the terminal bell. A BEL byte
// also ends OSC sequences (a title, a notice) and may sit inside DCS, SOS,
// PM and APC strings; none of those is a bell. The state is carried from
// chunk to chunk, so a sequence cut by the chunking is still read as one.
//
// Sans-I/O: one byte of state per session, touched under "desktop state".
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

struct BellScan {
  enum class State : std::uint8_t {
    ground,
    escape,
    osc,
    osc_escape,
    string,  // DCS, SOS, PM or APC
    string_escape,
  };
  State state = State::ground;

  // Reads the chunk; true when at least one bell rang in it.
  bool scan(std::string_view chunk);

  friend bool operator==(const BellScan&, const BellScan&) = default;
};

}  // namespace core
