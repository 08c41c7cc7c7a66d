// One pass over each chunk: memchr finds the ']'s, and only one after an ESC
// opens a body, which ends at the first BEL or ESC. The positions of
// the next ESC and the next BEL are remembered between searches, so a chunk
// full of sequences is still read once. An OSC cut by the chunk boundary is
// carried whole; the next chunk only appends to it up to its terminator, so
// a large clipboard request arriving over many chunks is copied once, not
// once per chunk.
#include "host/terminal_notices/notice_parser.hpp"

#include <cstring>

#include "host/terminal_notices/osc_bodies.hpp"

namespace terminal_notices {

namespace {

constexpr char esc = 0x1b;
constexpr char bel = 0x07;
constexpr std::size_t none = std::string_view::npos;

// The next position of one byte in a text, at or after a position that
// never moves backwards between calls; each byte is searched once.
class NextByte {
 public:
  NextByte(std::string_view text, char byte) : text_(text), byte_(byte) {}

  std::size_t from(std::size_t at) {
    if (found_ == none || found_ < at) {
      const void* p =
          at < text_.size() ? std::memchr(text_.data() + at, byte_, text_.size() - at) : nullptr;
      found_ =
          p ? static_cast<std::size_t>(static_cast<const char*>(p) - text_.data()) : text_.size();
    }
    return found_ == text_.size() ? none : found_;
  }

 private:
  std::string_view text_;
  char byte_;
  std::size_t found_ = none;  // text_.size(): no more of the byte
};

// How much of an unfinished OSC may wait for its end.
bool may_carry(std::string_view body_so_far) {
  return body_so_far.size() <= osc_carry_limit ||
         (body_so_far.starts_with("52;") && body_so_far.size() <= clipboard_carry_limit);
}

class Scan {
 public:
  Scan(NoticeParser& parser, std::string_view chunk)
      : parser_(parser),
        chunk_(chunk),
        escs_(chunk, esc),
        bels_(chunk, bel),
        brackets_(chunk, ']') {}

  std::vector<TerminalNotice> run() {
    std::size_t at = 0;
    if (!parser_.carry.empty()) {
      std::string held = std::move(parser_.carry);
      parser_.carry.clear();
      at = resume(std::move(held));
      if (at == none) return std::move(found_);
    }
    scan_from(at);
    return std::move(found_);
  }

 private:
  // The first "ESC ]" at or after `at`, found by its ']': coloured output
  // has an ESC every few bytes but hardly a ']'.
  std::size_t osc_from(std::size_t at) {
    for (std::size_t from = at + 1;;) {
      const std::size_t bracket = brackets_.from(from);
      if (bracket == none) return none;
      if (chunk_[bracket - 1] == esc) return bracket - 1;
      from = bracket + 1;
    }
  }

  // The first BEL or ESC at or after `at`.
  std::size_t terminator_from(std::size_t at) {
    const std::size_t e = escs_.from(at);
    const std::size_t b = bels_.from(at);
    return e < b ? e : b;
  }

  // Continues from what the previous chunk left: a lone ESC, or an OSC
  // ("ESC ] body", maybe ending in the ESC of a terminator not yet
  // complete). Returns where the ordinary search resumes in the chunk, or
  // `none` when the chunk ended first.
  std::size_t resume(std::string held) {
    std::size_t at = 0;
    for (;;) {
      if (held.size() == 1 || (held.size() > 2 && held.back() == esc)) {
        // An ESC waits for the byte after it.
        if (at == chunk_.size()) {
          parser_.carry = std::move(held);
          return none;
        }
        const bool lone = held.size() == 1;
        if (!lone && chunk_[at] == '\\') {
          held.pop_back();
          finish(std::string_view(held).substr(2));
          return at + 1;
        }
        // The OSC, if any, is abandoned; the ESC may still begin a new one.
        if (chunk_[at] != ']') return at;
        held.assign("\x1b]");
        ++at;
        continue;
      }
      const std::size_t end = terminator_from(at);
      if (end == none || (chunk_[end] == esc && end + 1 == chunk_.size())) {
        held.append(chunk_.substr(at));
        keep_unfinished(std::move(held));
        return none;
      }
      held.append(chunk_.substr(at, end - at));
      if (chunk_[end] == bel) {
        finish(std::string_view(held).substr(2));
        return end + 1;
      }
      if (chunk_[end + 1] == '\\') {
        finish(std::string_view(held).substr(2));
        return end + 2;
      }
      return end;  // abandoned at an ESC that begins something else
    }
  }

  void scan_from(std::size_t at) {
    const std::size_t n = chunk_.size();
    for (;;) {
      const std::size_t start = osc_from(at);
      if (start == none) {
        // A last ESC may begin one with the next chunk.
        if (at < n && chunk_[n - 1] == esc) parser_.carry.assign(1, esc);
        return;
      }
      const std::size_t end = terminator_from(start + 2);
      if (end == none || (chunk_[end] == esc && end + 1 == n)) {
        keep_unfinished(std::string(chunk_.substr(start)));
        return;
      }
      const std::string_view body = chunk_.substr(start + 2, end - (start + 2));
      if (chunk_[end] == bel) {
        finish(body);
        at = end + 1;
      } else if (chunk_[end + 1] == '\\') {
        finish(body);
        at = end + 2;
      } else {
        at = end;  // abandoned: the search goes on at that ESC
      }
    }
  }

  // `osc` is "ESC ] body so far", possibly with the ESC of a terminator
  // still to come at its end.
  void keep_unfinished(std::string osc) {
    std::string_view body = std::string_view(osc).substr(2);
    if (body.ends_with(esc)) body.remove_suffix(1);
    if (may_carry(body)) parser_.carry = std::move(osc);
  }

  void finish(std::string_view body) { read_osc_body(parser_, body, found_); }

  NoticeParser& parser_;
  std::string_view chunk_;
  NextByte escs_;
  NextByte bels_;
  NextByte brackets_;
  std::vector<TerminalNotice> found_;
};

}  // namespace

std::vector<TerminalNotice> NoticeParser::scan(std::string_view chunk) {
  if (carry.empty() && chunk.find(esc) == std::string_view::npos) return {};
  std::vector<TerminalNotice> found = Scan(*this, chunk).run();
  if (muted) {
    found.clear();
    clipboard.clear();
  }
  return found;
}

std::optional<std::string> NoticeParser::take_clipboard() {
  if (clipboard.empty()) return std::nullopt;
  std::string last = std::move(clipboard.back());
  clipboard.clear();
  return last;
}

bool NoticeParser::allow(Instant now) {
  if (last_notice && (now < *last_notice || now - *last_notice < std::chrono::seconds(1))) {
    return false;
  }
  last_notice = now;
  return true;
}

}  // namespace terminal_notices
