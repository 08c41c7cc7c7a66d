// Finds the notifications and clipboard texts programs write into a
// session's output: OSC 9 (a message), OSC 777 ; notify (a title and a
// body), OSC 99 (the kitty notification protocol, which may spread one
// notification over several sequences) and OSC 52 (put text on the
// clipboard). An OSC cut by a chunk boundary is completed from the next
// chunk; everything else in the output is skipped.
//
// The parser reads the tokens of the one tokenizer of terminal output: the
// output handler, which cuts each chunk into tokens once for all its
// readers, hands them on with `take` and closes the chunk with `end_chunk`;
// `scan` does both for a chunk with a tokenizer of the parser's own.
//
// Sans-I/O: tokens in, notices and clipboard texts out; rate limiting is a
// separate check the caller applies. One per session, used only by the
// session's output handler under the "desktop state" lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal_notices/terminal_notice.hpp"
#include "shared/vt_tokens/tokenizer.hpp"

namespace terminal_notices {

using Instant = std::chrono::steady_clock::time_point;

// The longest body of an unfinished OSC kept for the next chunk; a longer
// one is dropped (a notice needs no more).
inline constexpr std::size_t osc_carry_limit = 8192;
// For clipboard data, room for the Base64 of the largest clipboard text.
inline constexpr std::size_t clipboard_carry_limit = 1'398'165;
// Clipboard data (Base64, padding trimmed) longer than this is refused
// unread, and so is a decoded text longer than `clipboard_text_limit`.
inline constexpr std::size_t clipboard_data_limit = 349'529;
inline constexpr std::size_t clipboard_text_limit = 262'144;
// Kitty notifications being assembled, and the bytes kept per title or body.
inline constexpr std::size_t draft_limit = 8;
inline constexpr std::size_t draft_part_limit = 8192;
// Clipboard texts waiting to be taken. Only the last is ever taken; the
// bound stops a burst of requests in one long stretch of output (a replay)
// from holding many texts of up to 256 KiB each.
inline constexpr std::size_t clipboard_queue_limit = 8;

// One OSC 99 notification whose parts arrive in several sequences.
struct KittyDraft {
  std::string title;
  std::string body;

  friend bool operator==(const KittyDraft&, const KittyDraft&) = default;
};

struct NoticeParser {
  // Where the parser stands in the output.
  enum class Osc : std::uint8_t {
    none,     // outside any OSC
    open,     // inside an OSC body that is being read
    dropped,  // inside an OSC body that grew past its carry limit
  };

  // An unfinished OSC (from its ESC) at the end of the previous chunk, or a
  // lone ESC that may begin one.
  std::string carry;
  // Clipboard texts found, oldest first, at most `clipboard_queue_limit`.
  std::vector<std::string> clipboard;
  // When the last notice passed `allow`.
  std::optional<Instant> last_notice;
  // OSC 99 notifications being assembled, by identifier; at most
  // `draft_limit`.
  std::map<std::string, KittyDraft> drafts;
  // Set while old output is replayed into the session at start: what is
  // found is then thrown away (the carry and the drafts still follow).
  bool muted = false;

  Osc osc = Osc::none;
  // The open body goes on past a CAN, SUB or C1 control: those end a string
  // for a terminal, while a body here runs to its BEL or ESC.
  bool continued = false;
  // `carry` ends with the ESC the last chunk ended on.
  bool held_esc = false;
  // The tokenizer `scan` reads chunks with.
  vt_tokens::Tokenizer tokens;

  // The notices the chunk completes, in order; clipboard texts go to
  // `clipboard`. Chunks are given in stream order.
  std::vector<TerminalNotice> scan(std::string_view chunk);

  // The same for a chunk cut into tokens by the caller: every token of the
  // chunk in order, then `end_chunk` with the chunk and the count of its
  // last bytes the tokenizer holds for the next chunk (`Tokenizer::held`),
  // which returns the notices. A parser reads chunks through `scan` or
  // through these, never both.
  void take(const vt_tokens::Token& token);
  std::vector<TerminalNotice> end_chunk(std::string_view chunk, std::size_t held);

  // Empties `clipboard` and returns its last text.
  std::optional<std::string> take_clipboard();

  // The rate check: true, remembering `now`, when no notice passed before or
  // the last passed at least a whole second ago; false otherwise, also when
  // `now` is before the last.
  bool allow(Instant now);

  // The state of the stream as it was read; the tokenizers compare by where
  // they stand in it.
  friend bool operator==(const NoticeParser& a, const NoticeParser& b);

 private:
  void add(std::string_view bytes);
  void finish();
  void close();

  // This chunk's part of the open body while it is a single piece in the
  // chunk; once the body spans pieces or chunks it is in `carry`.
  std::string_view piece_;
  std::vector<TerminalNotice> found_;
};

}  // namespace terminal_notices
