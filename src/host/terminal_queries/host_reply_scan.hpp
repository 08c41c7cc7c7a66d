// Finds the terminal queries the host answers itself when no viewer's
// terminal can: cursor position, device attributes, keyboard flags, colours
// and the colour scheme. Besides the queries it follows, for the session's
// whole life, what the answers depend on: the keyboard flags of the screen in
// use (through its own mode journal) and whether the program has started to
// place the cursor itself, after which the host's fixed "row 1, column 1"
// would mislead it.
//
// Sans-I/O: bytes in, the queries to answer out. One per session, guarded by
// the "desktop state" lock; chunks are given in stream order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal_queries/candidates.hpp"
#include "shared/journal_modes/journal_modes.hpp"

namespace terminal_queries {

// The queries the host answers, numbered apart from `QueryKind`.
enum class ReplyKind : std::uint8_t {
  cursor_position,
  primary_attributes,
  secondary_attributes,
  keyboard_flags,
  color,  // extra: 10 foreground, 11 background, 12 cursor
  color_scheme,
};

struct HostQuery {
  std::size_t offset;  // of its ESC in the chunk; 0 when it began in the carried bytes
  ReplyKind kind;
  std::uint8_t extra;

  friend bool operator==(const HostQuery&, const HostQuery&) = default;
};

struct HostReplies {
  // In the order found. At most one per three bytes of the chunk, so bounded
  // by the chunk; not capped further, since each is an answer a program waits
  // for.
  std::vector<HostQuery> queries;
  std::uint32_t keyboard_flags = 0;  // of the screen in use, for ReplyKind::keyboard_flags
};

// One less than the longest query ("\x1b[?996n").
inline constexpr std::size_t query_carry_limit = 6;

struct HostReplyScan {
  // The output from the last ESC of the previous chunk, when that short.
  std::string query_carry;
  // Every byte of the session's output, for this scan alone.
  journal_modes::JournalModes journal;
  // An unfinished sequence cut off the end of the previous chunk, held back
  // from the journal (which cannot join a sequence across two records).
  std::string journal_carry;
  // Some chunk began with escape sequences that moved the cursor.
  bool cursor_moved = false;

  // Follows the chunk and returns the queries in it that the host should
  // answer; nothing when `suppressed` (old output replayed at start), though
  // the state still follows the chunk. `marks`, when they cover the chunk,
  // are where it starts sequences that can change a journal, found by
  // recording it into another one (`JournalModes::record` with marks, its
  // base the chunk's start): the journal then reads only those places.
  HostReplies scan(std::string_view chunk, bool suppressed, const journal_modes::Marks& marks = {});
  // The same, comparing the queries only at `starts`: ascending positions of
  // the chunk that include every place `answered_query_starts` lets through
  // (see `find_query_starts`). `escapes` false says the chunk holds no ESC:
  // it is then not searched for one.
  HostReplies scan(std::string_view chunk, bool suppressed, const journal_modes::Marks& marks,
                   std::span<const std::size_t> starts, bool escapes = true);

  friend bool operator==(const HostReplyScan&, const HostReplyScan&) = default;

 private:
  void feed_journal(std::string_view text, std::size_t held, const journal_modes::Marks& marks,
                    bool escapes);
  HostReplies scan_with(std::string_view chunk, bool suppressed, const journal_modes::Marks& marks,
                        const std::span<const std::size_t>* starts, bool escapes);
  void find_queries(std::string_view chunk, std::vector<HostQuery>* found,
                    const std::span<const std::size_t>* starts, bool escapes);
};

// The first three bytes of the queries the host answers.
const QueryStarts& answered_query_starts();

}  // namespace terminal_queries
