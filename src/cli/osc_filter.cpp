#include "cli/osc_filter.hpp"

#include <algorithm>
#include <cstring>

namespace cli::attach {
namespace {

using vt_tokens::Kind;
using vt_tokens::StringKind;
using vt_tokens::Terminator;
using vt_tokens::Token;

constexpr char esc = '\x1b';
constexpr char bel = '\x07';
constexpr std::size_t head_size = 5;

bool dropped(std::string_view head, bool ended) {
  const std::string_view number = head.substr(0, head.find(';'));
  if (number == "633" || number == "777" || number == "6973") return true;
  // "9;9" followed by ";" or by the end of the sequence.
  if (head.starts_with("9;9")) return head.size() > 3 ? head[3] == ';' : ended;
  return false;
}

// The first "ESC ]" at or after `from`, found by its ']': coloured output
// has an ESC every few bytes but hardly a ']'.
std::size_t next_osc(std::string_view bytes, std::size_t from) {
  for (std::size_t at = from + 1; at < bytes.size(); ++at) {
    const void* hit = std::memchr(bytes.data() + at, ']', bytes.size() - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    if (bytes[at - 1] == esc) return at - 1;
  }
  return std::string_view::npos;
}

bool is_bel(const Token& token) {
  return token.kind == Kind::control && token.code == static_cast<unsigned char>(bel);
}

bool is_string_terminator(const Token& token) {
  return token.kind == Kind::escape && !token.malformed && token.code == '\\' &&
         token.intermediates.empty();
}

bool ends_string(Terminator terminator) {
  return terminator == Terminator::bel || terminator == Terminator::st;
}

}  // namespace

void OscMarkerFilter::copy_to(std::size_t at) {
  if (writing_) out_->append(chunk_.substr(from_, at - from_));
  from_ = at;
}

void OscMarkerFilter::decide(bool ended, std::size_t from) {
  kept_ = !dropped(std::string_view(head_).substr(0, head_size), ended);
  if (kept_) out_->append("\x1b]").append(head_);
  head_.clear();
  state_ = State::body;
  from_ = from;
  writing_ = kept_;
}

void OscMarkerFilter::end_sequence(std::size_t at) {
  copy_to(at);
  writing_ = true;
  state_ = State::text;
  continued_ = false;
  inner_ = StringKind::none;
}

void OscMarkerFilter::take_head(const Token& token) {
  if (!continued_) {
    if (token.kind == Kind::string_piece) {
      const std::size_t take = std::min(head_size - head_.size(), token.raw.size());
      head_.append(token.raw.substr(0, take));
      if (head_.size() == head_size) decide(false, token.end - (token.raw.size() - take));
      return;
    }
    if (token.kind != Kind::string_end) return;
    switch (token.terminator) {
      case Terminator::bel:
      case Terminator::st:
        decide(true, token.begin);
        end_sequence(token.end);
        return;
      case Terminator::escape:
      case Terminator::none:
        decide(true, token.begin);
        continued_ = true;
        return;
      case Terminator::cancel:
      case Terminator::c1:
        // The control follows as a token of its own, a byte of the head.
        continued_ = true;
        return;
    }
    return;
  }
  if (is_bel(token)) {
    decide(true, token.begin);
    end_sequence(token.end);
    return;
  }
  if (token.kind == Kind::text || token.kind == Kind::c1 || token.kind == Kind::control) {
    head_.append(token.raw);
    if (head_.size() >= head_size) decide(false, token.end);
    return;
  }
  // An ESC ends the head, and the token it begins is body.
  decide(true, token.begin);
  take_body(token);
}

void OscMarkerFilter::take_body(const Token& token) {
  if (!continued_) {
    if (token.kind != Kind::string_end) return;
    if (ends_string(token.terminator)) {
      end_sequence(token.end);
    } else {
      continued_ = true;
    }
    return;
  }
  switch (token.kind) {
    case Kind::control:
      if (is_bel(token)) end_sequence(token.end);
      return;
    case Kind::escape:
      if (is_string_terminator(token)) end_sequence(token.end);
      return;
    case Kind::string_begin:
      inner_ = token.string;
      return;
    case Kind::string_piece:
      // A BEL is body text of a DCS, SOS, PM or APC string, but ends this.
      if (inner_ != StringKind::osc) {
        if (const std::size_t at = token.raw.find(bel); at != std::string_view::npos) {
          end_sequence(token.end - (token.raw.size() - at - 1));
        }
      }
      return;
    case Kind::string_end:
      inner_ = StringKind::none;
      if (ends_string(token.terminator)) end_sequence(token.end);
      return;
    default:
      return;
  }
}

void OscMarkerFilter::take(const Token& token) {
  if (held_esc_ && token.length > 0) {
    held_esc_ = false;
    // The ESC the last write ended on is this token's first byte.
    const bool opens = token.kind == Kind::string_begin && token.string == StringKind::osc;
    if (!opens) out_->push_back(esc);
  }
  switch (state_) {
    case State::text:
      if (token.kind == Kind::string_begin && token.string == StringKind::osc) {
        copy_to(token.begin);
        writing_ = false;
        state_ = State::head;
        continued_ = false;
        inner_ = StringKind::none;
        head_.clear();
      }
      return;
    case State::head:
      take_head(token);
      return;
    case State::body:
      take_body(token);
      return;
  }
}

void OscMarkerFilter::filter(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size());
  chunk_ = bytes;
  out_ = &out;
  from_ = 0;
  // Only OSC sequences matter here, and every ESC begins a token afresh, so
  // the tokenizer reads from each "ESC ]" to the end of its sequence and
  // what lies between is copied without being read; a sequence open at the
  // last write's end, or its last ESC, is read on from where it stood.
  bool resume = state_ != State::text;
  if (state_ == State::text && held_esc_) {
    tokens_.reset();
    tokens_.read(std::string_view(&esc, 1), [](const Token&) {});
    resume = true;
  }
  std::size_t at = 0;
  for (;;) {
    std::size_t start = at;
    if (!resume) {
      start = next_osc(bytes, at);
      if (start == std::string_view::npos) break;
      tokens_.reset();
    }
    resume = false;
    tokens_.feed(bytes.substr(start));
    bool done = false;
    for (Token token; tokens_.next(token);) {
      // The token's place in the whole write.
      token.begin += start;
      token.end += start;
      take(token);
      // An ESC that cut a string short begins the next token: read on to it.
      const bool cut = token.kind == Kind::string_end && token.terminator == Terminator::escape;
      if (state_ == State::text && !held_esc_ && !cut) {
        at = token.end;
        done = true;
        break;
      }
    }
    if (!done) break;
  }
  const std::size_t n = bytes.size();
  switch (state_) {
    case State::text:
      // An ESC held from the last write, followed here by bytes that did not
      // open a sequence yet: it begins another kind of sequence.
      if (held_esc_ && n > 0) {
        held_esc_ = false;
        out.push_back(esc);
      }
      // A last ESC may begin a sequence with the next write.
      if (n > 0 && bytes.back() == esc) {
        copy_to(n - 1);
        from_ = n;
        held_esc_ = true;
      } else {
        copy_to(n);
      }
      break;
    case State::head: {
      // The head ends at an ESC the tokenizer holds for the next write; the
      // bytes of the head so far are kept in `head_`.
      const std::size_t held = tokens_.held();
      if (held > 0 && held <= n && bytes[n - held] == esc) {
        decide(true, n - held);
        copy_to(n);
      } else {
        from_ = n;
      }
      break;
    }
    case State::body:
      copy_to(n);
      break;
  }
  if (state_ == State::text) tokens_.reset();
  chunk_ = {};
  out_ = nullptr;
}

}  // namespace cli::attach
