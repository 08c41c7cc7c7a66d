// The input path's decisions, apart from the session's locking and writing:
// which replies from viewers' terminals answer a query the program asked (a
// reply nobody asked for, or a second viewer's copy of one, must not reach
// the program as typed text), how several viewers' focus reports fold into
// what the program sees, and what counts as typing. Internal to core; called
// under "desktop state".
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/session.hpp"

namespace core {

enum class ReplyClass : std::uint8_t {
  not_a_reply,
  expected,  // answers a pending query: written, not counted as input
  input,     // an unasked colour-scheme report the program wants: counted as input
  drop,
};

// Forgets queries left unanswered too long, then classifies the bytes by
// their form against the session's pending queries (taking one when it
// answers it).
ReplyClass classify_reply(ManagedSession& session, std::string_view bytes,
                          std::chrono::steady_clock::time_point now);

// Records the controller's focus and answers the report to write, if the
// program is to see a change: focus-in while any controller is focused,
// focus-out when none is; the current state again after the program turned
// focus reporting on anew.
std::optional<std::string> fold_focus(ManagedSession& session, const TerminalController& controller,
                                      bool focused);

// A terminal answers several queries in one write, and a client that reads
// its user's terminal forwards them as one input: each sequence has to be
// judged on its own. The complete escape sequences `bytes` consists of, in
// order, when it is two or more of them and nothing else; otherwise `bytes`
// whole (typing, a single sequence, or anything unfinished).
std::vector<std::string_view> split_sequences(std::string_view bytes);

// Text a user typed: not empty, not an escape sequence, with a carriage
// return or a printable character.
bool is_typed_text(std::string_view bytes);

// The bytes for a log line: printable ASCII as it is, tab, line feed and
// carriage return escaped, other characters as \u{hex}; "…" after `limit`
// characters.
std::string escape_for_log(std::string_view bytes, std::size_t limit);

}  // namespace core
