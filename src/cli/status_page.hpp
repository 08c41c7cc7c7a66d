// The status page: the answer of the host's "status" operation as a person
// reads it, a header line and a labelled list. Every member may be missing
// (an older or newer host), which shows as "-".
#pragma once

#include <cstdint>
#include <string>

#include "shared/control_ops/records.hpp"

namespace cli::status {

// "59s", "1m", "1h 1m", "1d 1h".
std::string uptime_text(std::uint64_t seconds);

std::string page(const control_ops::HostStatus& answer);

}  // namespace cli::status
