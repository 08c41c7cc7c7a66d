// Three readings of each chunk. The journal takes every byte except an
// unfinished sequence at the end, which waits for the next chunk; where the
// history marked the chunk as its own journal read it, only the marked
// places are read, besides the held-back bytes, which the marks do not
// cover (marks found over the whole chunk hold for a text that ends
// sooner). The query search stops only at ESCs (memchr) and compares a
// short table there; a query cut by the chunk boundary is found through the
// few carried bytes. The cursor check reads only the run of escape
// sequences a chunk begins with: a program that positions the cursor does
// so at the start of a redraw.
#include "host/terminal_queries/host_reply_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "host/terminal_queries/candidates.hpp"

namespace terminal_queries {

namespace {

constexpr char esc = 0x1b;
constexpr char bel = 0x07;

struct QueryRow {
  std::string_view pattern;
  ReplyKind kind;
  std::uint8_t extra;
};

// Tried in this order at each ESC; the first match counts.
constexpr QueryRow query_rows[] = {
    {"\x1b[6n", ReplyKind::cursor_position, 0},
    {"\x1b[c", ReplyKind::primary_attributes, 0},
    {"\x1b[0c", ReplyKind::primary_attributes, 0},
    {"\x1b[>c", ReplyKind::secondary_attributes, 0},
    {"\x1b[>0c", ReplyKind::secondary_attributes, 0},
    {"\x1b[?u", ReplyKind::keyboard_flags, 0},
    {"\x1b]10;?", ReplyKind::color, 10},
    {"\x1b]11;?", ReplyKind::color, 11},
    {"\x1b]12;?", ReplyKind::color, 12},
    {"\x1b[?996n", ReplyKind::color_scheme, 0},
};

constexpr std::size_t longest_query = 7;
static_assert(query_carry_limit == longest_query - 1);

// Whether a query may start with ESC, `second` and `third`: most ESCs in
// output begin a colour or a cursor movement, ruled out here before the
// table is compared.
struct NextBytes {
  std::array<bool, 256> second{};
  std::array<bool, 256> third{};
};
constexpr NextBytes next_bytes = [] {
  NextBytes next;
  for (const QueryRow& row : query_rows) {
    next.second[static_cast<unsigned char>(row.pattern[1])] = true;
    next.third[static_cast<unsigned char>(row.pattern[2])] = true;
  }
  return next;
}();

// The same bytes for the search that reads many positions at once.
constexpr QueryStarts query_starts = [] {
  QueryStarts starts;
  starts.first = esc;
  for (const QueryRow& row : query_rows) starts.add(row.pattern);
  return starts;
}();

// For each third byte, the rows whose pattern has it (bit k: row k).
constexpr std::array<std::uint16_t, 256> rows_by_third = [] {
  static_assert(std::size(query_rows) <= 16);
  std::array<std::uint16_t, 256> rows{};
  for (std::size_t k = 0; k < std::size(query_rows); ++k) {
    rows[static_cast<unsigned char>(query_rows[k].pattern[2])] |= std::uint16_t(1u << k);
  }
  return rows;
}();

// `query_at` for a text of at least three bytes: only the rows with its third
// byte can match, tried in table order.
const QueryRow* query_at_third(std::string_view rest) {
  for (unsigned rows = rows_by_third[static_cast<unsigned char>(rest[2])]; rows != 0;
       rows &= rows - 1) {
    const QueryRow& row = query_rows[__builtin_ctz(rows)];
    // A colour shares its first three bytes with a query at most; the
    // pattern's last byte already tells it apart.
    const std::size_t n = row.pattern.size();
    if (rest.size() >= n && rest[n - 1] == row.pattern[n - 1] &&
        std::memcmp(rest.data(), row.pattern.data(), n - 1) == 0) {
      return &row;
    }
  }
  return nullptr;
}

bool may_be_query(std::string_view rest) {
  return rest.size() < 3 || (next_bytes.second[static_cast<unsigned char>(rest[1])] &&
                             next_bytes.third[static_cast<unsigned char>(rest[2])]);
}

const QueryRow* query_at(std::string_view rest) {
  for (const QueryRow& row : query_rows) {
    // Nearly every ESC starts some other sequence, which the pattern's last
    // byte already tells apart.
    const std::size_t n = row.pattern.size();
    if (rest.size() >= n && rest[n - 1] == row.pattern[n - 1] &&
        std::memcmp(rest.data(), row.pattern.data(), n - 1) == 0) {
      return &row;
    }
  }
  return nullptr;
}

// Final bytes of control sequences that move the cursor: CUU, CUD, CUF, CUB,
// CNL, CPL, CHA, CUP, CHT, CBT, HPA, HPR, VPA, VPR, HVP.
constexpr std::string_view cursor_moving_finals = "ABCDEFGHIZ`adef";

bool moves_cursor(char final) {
  return cursor_moving_finals.find(final) != std::string_view::npos;
}

// Where the cursor is first moved in the run of escape sequences `text`
// begins with, or nothing when the run has no movement, ends at another byte
// or sequence, or is cut off by the end of the text.
std::optional<std::size_t> cursor_movement(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i + 1 < n && text[i] == esc) {
    if (text[i + 1] == ']') {
      std::size_t j = i + 2;
      while (j < n && text[j] != bel && !(text[j] == esc && j + 1 < n && text[j + 1] == '\\')) {
        ++j;
      }
      if (j == n) return std::nullopt;
      i = j + (text[j] == bel ? 1 : 2);
    } else if (text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < n && (text[j] < 0x40 || text[j] > 0x7e)) ++j;
      if (j == n) return std::nullopt;
      if (moves_cursor(text[j])) return i;
      i = j + 1;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::size_t last_esc(std::string_view text) {
  const void* found = memrchr(text.data(), esc, text.size());
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
               : std::string_view::npos;
}

// The queries that begin in the chunk, appended to `found` in order.
void find_in_chunk(std::string_view chunk, std::vector<HostQuery>& found) {
  const std::size_t read = for_each_query_start(chunk, 0, query_starts, [&](std::size_t offset) {
    if (const QueryRow* row = query_at_third(chunk.substr(offset))) {
      found.push_back({offset, row->kind, row->extra});
    }
  });
  const char* const begin = chunk.data();
  const char* const end = begin + chunk.size();
  for (const char* p = begin + read; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, esc, static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    const auto offset = static_cast<std::size_t>(p - begin);
    const std::string_view rest = chunk.substr(offset);
    if (!may_be_query(rest)) continue;
    if (const QueryRow* row = query_at(rest)) {
      found.push_back({offset, row->kind, row->extra});
    }
  }
}

}  // namespace

const QueryStarts& answered_query_starts() {
  return query_starts;
}

void HostReplyScan::feed_journal(std::string_view text, std::size_t held,
                                 const journal_modes::Marks& marks, bool escapes) {
  const std::size_t at = escapes ? journal_modes::unfinished_start(text) : std::string_view::npos;
  if (at != std::string_view::npos) {
    journal.record(text.substr(0, at), held, marks);
    journal_carry.assign(text.substr(at));
    return;
  }
  journal.record(text, held, marks);
  journal_carry.clear();
}

void HostReplyScan::find_queries(std::string_view chunk, std::vector<HostQuery>* found,
                                 const std::span<const std::size_t>* starts, bool escapes) {
  const std::size_t carried = query_carry.size();
  if (found != nullptr) {
    // ESCs in the carried bytes: a query that ends in this chunk. One wholly
    // inside the carry was found with the previous chunk.
    for (std::size_t p = 0; p < carried; ++p) {
      if (query_carry[p] != esc) continue;
      char window[query_carry_limit + longest_query];
      const std::size_t head = carried - p;
      const std::size_t tail = std::min(chunk.size(), longest_query);
      std::memcpy(window, query_carry.data() + p, head);
      std::memcpy(window + head, chunk.data(), tail);
      const QueryRow* row = query_at(std::string_view(window, head + tail));
      if (row != nullptr && row->pattern.size() > head)
        found->push_back({0, row->kind, row->extra});
    }
    if (starts != nullptr) {
      // Found by the caller: a query there has at least three bytes.
      for (const std::size_t offset : *starts) {
        const std::string_view rest = chunk.substr(offset);
        if (rest.size() < 3) continue;
        if (const QueryRow* row = query_at_third(rest)) {
          found->push_back({offset, row->kind, row->extra});
        }
      }
    } else {
      find_in_chunk(chunk, *found);
    }
  }

  const std::size_t at = escapes ? last_esc(chunk) : std::string_view::npos;
  if (at != std::string_view::npos) {
    if (chunk.size() - at <= query_carry_limit) {
      query_carry.assign(chunk.substr(at));
    } else {
      query_carry.clear();
    }
    return;
  }
  const std::size_t carried_at = last_esc(query_carry);
  if (carried_at != std::string_view::npos &&
      carried - carried_at + chunk.size() <= query_carry_limit) {
    query_carry.erase(0, carried_at);
    query_carry.append(chunk);
  } else {
    query_carry.clear();
  }
}

HostReplies HostReplyScan::scan(std::string_view chunk, bool suppressed,
                                const journal_modes::Marks& marks) {
  return scan_with(chunk, suppressed, marks, nullptr, true);
}

HostReplies HostReplyScan::scan(std::string_view chunk, bool suppressed,
                                const journal_modes::Marks& marks,
                                std::span<const std::size_t> starts, bool escapes) {
  return scan_with(chunk, suppressed, marks, &starts, escapes);
}

HostReplies HostReplyScan::scan_with(std::string_view chunk, bool suppressed,
                                     const journal_modes::Marks& marks,
                                     const std::span<const std::size_t>* starts, bool escapes) {
  // The journal and the cursor check read the held-back sequence and the
  // chunk as one text; joined only when something was held back, which is
  // rare (a chunk cut inside a sequence).
  std::string joined;
  std::string_view text = chunk;
  const std::size_t held = journal_carry.size();
  if (held != 0) {
    joined.reserve(held + chunk.size());
    joined.append(journal_carry).append(chunk);
    text = joined;
  }

  const bool moved_before = cursor_moved;
  std::optional<std::size_t> movement;
  if (!moved_before) {
    movement = cursor_movement(text);
    if (movement) {
      *movement = *movement > held ? *movement - held : 0;
      cursor_moved = true;
    }
  }

  // The held-back sequence begins with an ESC.
  feed_journal(text, held, marks, escapes || held != 0);

  HostReplies replies;
  find_queries(chunk, suppressed ? nullptr : &replies.queries, starts, escapes);
  if (replies.queries.empty()) return replies;

  // The host's cursor answer is always "row 1, column 1": true only while
  // the program has not placed the cursor.
  std::erase_if(replies.queries, [&](const HostQuery& query) {
    return query.kind == ReplyKind::cursor_position &&
           (moved_before || (movement && query.offset >= *movement));
  });
  replies.keyboard_flags = journal.keyboard_flags();
  return replies;
}

}  // namespace terminal_queries
