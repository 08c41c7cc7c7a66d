// A session's output as any program may write it, cut into chunks of any
// size: counting and the answer scan never crash, keep their carries within
// bounds, and count and find the same queries as when the output comes in
// one piece (only the host's cursor answers depend on where chunks begin);
// the answer scan keeps the same state when its journal reads only marks,
// and one search serving both gives what the two readings give, also told
// which chunks hold no ESC.
// Every answer built for what was found is well formed, and the recognisers
// of viewers' answers take any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal_queries/host_replies.hpp"
#include "host/terminal_queries/reports.hpp"
#include "host/terminal_queries/session_queries.hpp"

namespace {

using namespace terminal_queries;

void check_carries(const SessionQueries& queries) {
  const HostReplyScan& scan = queries.reply_scan;
  if (scan.query_carry.size() > query_carry_limit) std::abort();
  if (scan.journal_carry.size() > journal_modes::unfinished_limit) std::abort();
  if (!scan.query_carry.empty() && scan.query_carry[0] != '\x1b') std::abort();
  if (!scan.journal_carry.empty() && scan.journal_carry[0] != '\x1b') std::abort();
  for (const std::string& carry : queries.counters.carries) {
    if (carry.size() > 6) std::abort();
  }
}

// What was found, without the cursor queries whose answer depends on cuts.
std::vector<std::uint8_t> lasting(const std::vector<HostQuery>& queries) {
  std::vector<std::uint8_t> out;
  for (const HostQuery& query : queries) {
    if (query.kind != ReplyKind::cursor_position)
      out.push_back(static_cast<std::uint8_t>(query.kind) * 16 + query.extra % 16);
  }
  return out;
}

void check_answers(const HostReplies& replies, std::string_view chunk) {
  models::TerminalScheme scheme;
  scheme.foreground = "#CDD6F4";
  scheme.background = "#1e1e2e";
  scheme.cursor = "#F5E0DC";
  for (const HostQuery& query : replies.queries) {
    if (query.offset >= chunk.size() && !(query.offset == 0 && chunk.empty())) std::abort();
    auto answer = terminal_queries::host_replies::answer(query.kind, query.extra, scheme, true,
                                                         replies.keyboard_flags);
    if (!answer || answer->empty() || (*answer)[0] != '\x1b') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the chunk sizes, so that the fuzzer can move the
  // cuts as well as the bytes.
  const unsigned pattern = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const Instant now{};

  SessionQueries cut;
  std::array<std::uint64_t, query_kinds> counted{};
  std::vector<std::uint8_t> found;
  // The same chunks with the journal read from the marks another journal
  // found in them, as the history's marks are handed over.
  HostReplyScan marked;
  SessionQueries shared;
  SessionQueries told;
  journal_modes::JournalModes marking;
  std::vector<std::size_t> marks;
  std::size_t at = 0;
  for (unsigned round = 0; at < input.size(); ++round) {
    std::size_t length = 1 + (pattern * (round + 1) * 7 + round) % (pattern % 96 + 1);
    std::string_view chunk = input.substr(at, length);
    at += chunk.size();
    note_queries(cut.counters, chunk, now);
    HostReplies replies = cut.reply_scan.scan(chunk, false);
    check_answers(replies, chunk);
    marking.record(chunk, marks, at - chunk.size());
    HostReplies by_marks = marked.scan(chunk, false, {marks, at, at - chunk.size()});
    if (by_marks.queries != replies.queries || !(marked == cut.reply_scan)) std::abort();
    const ChunkQueries both = shared.scan(chunk, chunk, now, false);
    if (both.replies.queries != replies.queries || !(shared == cut)) std::abort();
    // Told which chunks hold no ESC, the same.
    const bool escapes = chunk.find('\x1b') != std::string_view::npos;
    const ChunkQueries plain = told.scan(chunk, chunk, now, false, {}, escapes);
    if (plain.replies.queries != replies.queries || !(told == cut)) std::abort();
    for (std::uint8_t q : lasting(replies.queries)) found.push_back(q);
    check_carries(cut);
    terminal_queries::reports::is_cursor_report(chunk);
    terminal_queries::reports::is_attributes_report(chunk);
    terminal_queries::reports::is_scheme_report(chunk);
    terminal_queries::reports::is_keyboard_report(chunk);
    terminal_queries::reports::is_color_report(chunk);
    terminal_queries::reports::is_focus_report(chunk);
    terminal_queries::reports::is_mouse_report(false, chunk);
  }
  counted = cut.counters.clock.pending;

  SessionQueries whole;
  note_queries(whole.counters, input, now);
  HostReplies replies = whole.reply_scan.scan(input, false);
  check_answers(replies, input);
  check_carries(whole);
  if (whole.counters.clock.pending != counted) std::abort();
  if (lasting(replies.queries) != found) std::abort();
  if (whole.reply_scan.query_carry != cut.reply_scan.query_carry) std::abort();

  // Suppressed, the same bytes find nothing.
  SessionQueries muted;
  if (!muted.reply_scan.scan(input, true).queries.empty()) std::abort();
  return 0;
}
