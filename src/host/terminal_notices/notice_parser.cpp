// The parser reads OSC strings from the tokens, and nothing else: a body
// that ends in the chunk it began in is read where it lies, unless a CAN,
// SUB or C1 control in it made the tokenizer end the string there, in which
// case the body is copied and goes on through the tokens that follow up to
// its BEL or ESC. An OSC cut by the chunk boundary is carried whole; the
// next chunk only appends to it up to its terminator, so a large clipboard
// request arriving over many chunks is copied once, not once per chunk.
#include "host/terminal_notices/notice_parser.hpp"

#include <cstring>

#include "host/terminal_notices/osc_bodies.hpp"

namespace terminal_notices {

namespace {

constexpr char esc = 0x1b;
constexpr char bel = 0x07;
constexpr std::string_view osc_start = "\x1b]";

using vt_tokens::Kind;
using vt_tokens::Terminator;
using vt_tokens::Token;

// How much of an unfinished OSC may wait for its end.
bool may_carry(std::string_view body_so_far) {
  return body_so_far.size() <= osc_carry_limit ||
         (body_so_far.starts_with("52;") && body_so_far.size() <= clipboard_carry_limit);
}

// The first "ESC ]" at or after `from`, found by its ']': coloured output
// has an ESC every few bytes but hardly a ']'.
std::size_t next_osc(std::string_view chunk, std::size_t from) {
  for (std::size_t at = from + 1; at < chunk.size(); ++at) {
    const void* hit = std::memchr(chunk.data() + at, ']', chunk.size() - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    if (chunk[at - 1] == esc) return at - 1;
  }
  return std::string_view::npos;
}

// A byte that neither ends an OSC's body nor may begin one that produces
// anything: an OSC whose body begins with it is passed over unread. The
// body runs to its end without an ESC, so whatever follows its end is found
// by the search for the next "ESC ]" as it would be after reading it.
bool passes_over(char first) {
  switch (first) {
    case bel:
    case esc:
    case '\x18':  // CAN
    case '\x1a':  // SUB
    case '\xc2':  // perhaps a C1 control
      return false;
    default:
      return !may_be_read(first);
  }
}

bool is_string_terminator(const Token& token) {
  return token.kind == Kind::escape && !token.malformed && token.code == '\\' &&
         token.intermediates.empty();
}

}  // namespace

void NoticeParser::add(std::string_view bytes) {
  if (osc == Osc::dropped || bytes.empty()) return;
  if (carry.empty() && piece_.empty()) {
    piece_ = bytes;
    return;
  }
  if (carry.empty()) {
    carry.reserve(osc_start.size() + piece_.size() + bytes.size());
    carry.append(osc_start).append(piece_);
    piece_ = {};
  }
  carry.append(bytes);
}

void NoticeParser::close() {
  osc = Osc::none;
  continued = false;
  carry.clear();
  piece_ = {};
}

void NoticeParser::finish() {
  if (osc == Osc::open) {
    const std::string_view body =
        carry.empty() ? piece_ : std::string_view(carry).substr(osc_start.size());
    read_osc_body(*this, body, found_);
  }
  close();
}

void NoticeParser::take(const Token& token) {
  if (held_esc) {
    // The ESC the last chunk ended on is in the token, not in the body.
    held_esc = false;
    if (osc == Osc::open) {
      carry.pop_back();
    } else {
      carry.clear();
    }
  }
  if (osc != Osc::none && !continued) {
    if (token.kind == Kind::string_piece) {
      const bool first = piece_.empty() && carry.size() <= osc_start.size();
      if (osc == Osc::open && first && passes_over(token.raw.front())) {
        close();
        return;
      }
      add(token.raw);
      return;
    }
    if (token.kind != Kind::string_end) return;
    switch (token.terminator) {
      case Terminator::bel:
      case Terminator::st:
        finish();
        return;
      case Terminator::cancel:
      case Terminator::c1:
        // The control follows as a token of its own, and belongs to the body.
        continued = true;
        return;
      case Terminator::escape:
      case Terminator::none:
        // Abandoned: the ESC begins the next token.
        close();
        return;
    }
    return;
  }
  if (osc != Osc::none) {
    switch (token.kind) {
      case Kind::text:
      case Kind::c1:
        add(token.raw);
        return;
      case Kind::control:
        if (token.code == static_cast<unsigned char>(bel)) {
          finish();
        } else {
          add(token.raw);
        }
        return;
      default:
        // Every other token begins with an ESC, which ends the body.
        if (is_string_terminator(token)) {
          finish();
          return;
        }
        close();
        break;
    }
  }
  if (token.kind == Kind::string_begin && token.string == vt_tokens::StringKind::osc) {
    osc = Osc::open;
  }
}

std::vector<TerminalNotice> NoticeParser::end_chunk(std::string_view chunk, std::size_t held) {
  if (!chunk.empty()) {
    // A body that went on past its string ends at an ESC that begins a
    // sequence, though the tokenizer holds that sequence for the next chunk.
    const bool sequence_held =
        held > 1 && (held > chunk.size() || chunk[chunk.size() - held] == esc);
    if (osc == Osc::open && continued && sequence_held) close();
    held_esc = chunk.back() == esc;
    if (osc == Osc::open) {
      // An unfinished body waits for its end, within its limit.
      const std::string_view body =
          carry.empty() ? piece_ : std::string_view(carry).substr(osc_start.size());
      if (!may_carry(body)) {
        carry.clear();
        osc = Osc::dropped;
      } else if (carry.empty()) {
        carry.reserve(osc_start.size() + piece_.size() + 1);
        carry.append(osc_start).append(piece_);
      }
      piece_ = {};
      if (osc == Osc::open && held_esc) carry.push_back(esc);
    } else if (osc == Osc::none) {
      carry.clear();
      if (held_esc) carry.push_back(esc);
    }
    if (osc == Osc::dropped) held_esc = false;
  }
  std::vector<TerminalNotice> found = std::move(found_);
  found_.clear();
  if (muted) {
    found.clear();
    clipboard.clear();
  }
  return found;
}

std::vector<TerminalNotice> NoticeParser::scan(std::string_view chunk) {
  if (carry.empty() && osc == Osc::none && chunk.find(esc) == std::string_view::npos) return {};
  // Only OSC strings matter here, and every ESC begins a token afresh, so
  // the tokenizer reads from each "ESC ]" to the end of its OSC and what
  // lies between is passed over; an OSC open at the last chunk's end, or
  // its last ESC, is read on from where the tokenizer stands.
  bool resume = osc != Osc::none;
  if (osc == Osc::none && held_esc) {
    tokens.reset();
    tokens.read(osc_start.substr(0, 1), [](const Token&) {});
    resume = true;
  }
  std::size_t at = 0;
  for (;;) {
    std::size_t start = at;
    if (!resume) {
      start = next_osc(chunk, at);
      if (start == std::string_view::npos) break;
      if (start + 2 < chunk.size() && passes_over(chunk[start + 2])) {
        at = start + 1;
        continue;
      }
      tokens.reset();
    }
    resume = false;
    tokens.feed(chunk.substr(start));
    bool done = false;
    for (Token token; tokens.next(token);) {
      take(token);
      // An ESC that cut an OSC short begins the next token: read on to it.
      const bool cut = token.kind == Kind::string_end && token.terminator == Terminator::escape;
      if (osc == Osc::none && !cut) {
        at = start + token.end;
        done = true;
        break;
      }
    }
    if (!done) break;
  }
  std::vector<TerminalNotice> found = end_chunk(chunk, tokens.held());
  // Outside an OSC the next chunk is read from its own openings.
  if (osc == Osc::none) tokens.reset();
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

bool operator==(const NoticeParser& a, const NoticeParser& b) {
  return a.carry == b.carry && a.clipboard == b.clipboard && a.last_notice == b.last_notice &&
         a.drafts == b.drafts && a.muted == b.muted && a.osc == b.osc &&
         a.continued == b.continued && a.held_esc == b.held_esc &&
         a.tokens.in_ground() == b.tokens.in_ground() &&
         a.tokens.open_string() == b.tokens.open_string() && a.tokens.held() == b.tokens.held();
}

}  // namespace terminal_notices
