// Removes escape sequences that change nothing from a session's output
// stream before anything else sees it: a mouse, focus or bracketed-paste mode
// change that repeats the state set just before it, and a window title or
// icon name that repeats the one last set. Full-screen programs re-send their
// mouse modes on every redraw and shells re-send the same title at every
// prompt; without this, both would grow the output history and every replay.
// Every other byte passes through unchanged and in order.
//
// A `StreamOpt` belongs to the one thread that feeds its stream, chunk after
// chunk in order; it takes no locks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/stream_opt/watched_modes.hpp"

namespace stream_opt {

// The longest unfinished sequence held back for the next chunk. Longer ones
// (an image, a long title cut by the chunking) pass through as they are, so
// that a sequence that never ends cannot stall the output.
inline constexpr std::size_t pending_limit = 64;

// The optimiser's state for one output stream.
struct StreamOpt {
  // The unfinished sequence at the end of the previous chunk (at most
  // `pending_limit` bytes, beginning with ESC), put in front of the next one.
  std::string pending;
  // The window title and icon name last passed through; absent until one
  // passes, and when a change the optimiser could not read may have replaced
  // it on the terminal.
  std::optional<std::string> title;
  std::optional<std::string> icon;
  // The watched modes set since the last ordinary byte or other sequence.
  WatchedModes modes;

  friend bool operator==(const StreamOpt&, const StreamOpt&) = default;
};

// Returns `chunk` (after any pending tail) with the redundant sequences
// removed; an unfinished sequence at its end is held back in `pending`. The
// result may be empty. The chunk is text cut at a character boundary.
std::string optimize(StreamOpt& state, std::string_view chunk);

// The same, rewriting the caller's chunk in place: the result is `chunk`'s
// own buffer, so a chunk handed over with std::move is never copied.
std::string optimize(StreamOpt& state, std::string&& chunk);

// Keeps a literal from being read as either of the two above.
inline std::string optimize(StreamOpt& state, const char* chunk) {
  return optimize(state, std::string_view(chunk));
}

// Takes the held-back tail out when the stream ends, leaving `pending` empty.
// It is handed on as it is: it cannot be optimised without its end.
std::string take_pending(StreamOpt& state);

}  // namespace stream_opt
