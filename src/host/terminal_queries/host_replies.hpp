// The answers the host writes into a session's input for the queries of
// `HostReplyScan`, as a terminal would send them. They go straight into a
// program's input, so each is byte for byte what programs parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/terminal_queries/host_reply_scan.hpp"
#include "shared/models/scheme.hpp"

namespace terminal_queries::host_replies {

// The answer to one query: `extra` is the colour number for
// ReplyKind::color; `scheme` the colour scheme of the appearance in effect,
// `dark` that appearance, `keyboard_flags` those of the screen in use.
// Nothing for a colour that is not "#" and six hexadecimal digits, or for a
// colour number other than 10, 11 and 12.
std::optional<std::string> answer(terminal_queries::ReplyKind kind, std::uint8_t extra,
                                  const models::TerminalScheme& scheme, bool dark,
                                  std::uint32_t keyboard_flags);

}  // namespace terminal_queries::host_replies
