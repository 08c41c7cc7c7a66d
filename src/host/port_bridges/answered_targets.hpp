// The gate says "unreachable" for a "listen-peer" bridge when it found nothing
// on the host's own port. Its report can lag behind a service that has since
// started, so the host checks its own port itself: always when asked to (the
// user pressed retry), and on every pass once that port has answered, so a
// service that keeps answering is not shown as missing.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/port_bridges/bridge_files.hpp"

namespace port_bridges {

// How long one probe may wait for the connection.
inline constexpr int kProbeTimeoutMs = 500;

// Whether something accepts a TCP connection at "address:port" ("[v6]:port"
// for IPv6) within kProbeTimeoutMs. Text that is no socket address does not
// answer. Blocks the calling thread.
bool local_target_answers(std::string_view target);

using TargetProbe = std::function<bool(std::string_view target)>;

// Drops from `gate` the "unreachable" reports on "listen-peer" bridges whose
// target answers when probed; `answered` keeps the keys that answered and is
// cut to the keys the gate still calls unreachable. A target is probed only
// when `force` is set or it answered before.
void set_aside_answered_targets(std::vector<NodeBridgeStatus>& gate,
                                const std::vector<BridgeEntry>& planned,
                                std::set<std::string>& answered, bool force,
                                const TargetProbe& probe = local_target_answers);

}  // namespace port_bridges
